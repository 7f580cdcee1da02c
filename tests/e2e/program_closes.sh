#!/usr/bin/env bash
# The program starts with its caption and ends with exit code 0 when its window is closed.
. "$(dirname "$0")/lib.sh"
program=$1
"$program" & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
win=$(waitWindow Vadovarede $pid) || fail "no window captioned Vadovarede"
sleep 0.3
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "closed ok"
