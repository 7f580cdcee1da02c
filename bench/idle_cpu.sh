#!/usr/bin/env bash
# Processor time and wake-ups (context switches of all its threads) of the
# reader while its window is open and nothing happens.
# Usage: bench/idle_cpu.sh [seconds] [book]   (needs DISPLAY; run scripts/build first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
book=${2:-}
build/vadovarede ${book:+"$book"} & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
sleep ${SETTLE:-2}  # start-up and the first frames
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() { cat /proc/"$pid"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
hz=$(getconf CLK_TCK)
before=$(ticks)
wakesBefore=$(switches)
sleep "$seconds"
after=$(ticks)
wakesAfter=$(switches)
echo "idle wake-ups $((wakesAfter - wakesBefore)) over $seconds s"
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle cpu %.3f s over %d s (%.2f%%)\n", t / hz, s, 100 * t / hz / s }'
