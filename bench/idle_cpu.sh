#!/usr/bin/env bash
# Processor time the reader uses while its window is open and nothing happens.
# Usage: bench/idle_cpu.sh [seconds] [book]   (needs DISPLAY; run scripts/build first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
book=${2:-}
build/vadovarede ${book:+"$book"} & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
sleep 2  # start-up and the first frames
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle cpu %.3f s over %d s (%.2f%%)\n", t / hz, s, 100 * t / hz / s }'
