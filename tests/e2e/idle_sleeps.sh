#!/usr/bin/env bash
# An idle reader sleeps: once its window is up and nothing happens, none of
# its threads wakes (a window thread that polled would wake ten times a second).
. "$(dirname "$0")/lib.sh"
program=$1
"$program" & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
win=$(waitWindow Vadovarede $pid) || fail "no window captioned Vadovarede"
switches() { cat /proc/"$pid"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
# Start-up ends with a few frames (slow in the sanitizer build): wait up to
# 30 s for a quiet second before measuring.
before=$(switches)
for _ in $(seq 1 30); do
  sleep 1
  now=$(switches)
  [ "$now" = "$before" ] && break
  before=$now
done
sleep 3
woken=$(( $(switches) - before ))
[ "$woken" -lt 10 ] || fail "$woken wake-ups in 3 idle seconds"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "idle ok: $woken wake-ups in 3 s"
