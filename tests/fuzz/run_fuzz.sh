#!/usr/bin/env bash
# Runs a libFuzzer target for a fixed time from its seed corpus; any crash,
# leak or sanitizer report fails the test.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
shift 3  # any further arguments go to the fuzzer and override the limits below
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$seeds"/* "$corpus"/
"$fuzzer" "$corpus" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$PWD/fuzz-crash-" "$@" 2>&1 | tail -n 40
