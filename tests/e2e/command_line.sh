#!/usr/bin/env bash
# The command line: --help and --version answer and end at once, an unknown
# option is refused, and without a display the program says so and exits 1
# at once instead of hanging.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
program=$1
out=$(timeout 10 "$program" --help); code=$?
[ $code = 0 ] || fail "--help exit code $code"
grep -q '^Usage: vadovarede \[book\]' <<<"$out" || fail "--help printed: $out"
grep -q '\.cbt' <<<"$out" || fail "--help does not name every kind of book: $out"
out=$(timeout 10 "$program" --version); code=$?
[ $code = 0 ] || fail "--version exit code $code"
grep -qx 'Vadovarede [0-9.]*' <<<"$out" || fail "--version printed: $out"
err=$(timeout 10 "$program" --frobnicate 2>&1 >/dev/null); code=$?
[ $code = 2 ] || fail "an unknown option: exit code $code"
grep -q 'unknown option --frobnicate' <<<"$err" || fail "an unknown option printed: $err"
data=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$data"' EXIT
err=$(DISPLAY=:4077 XDG_DATA_HOME=$data timeout 20 "$program" 2>&1 >/dev/null); code=$?
[ $code = 124 ] && fail "without a display the program did not end"
[ $code = 1 ] || fail "without a display: exit code $code ($err)"
grep -q 'no display' <<<"$err" || fail "without a display it printed: $err"
echo "command line ok"
