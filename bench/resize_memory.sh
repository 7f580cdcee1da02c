#!/usr/bin/env bash
# Resident memory of the reader over rounds of 150 rapid resizes while pages
# turn, then the exit code after the window is closed (with a sanitizer build
# the leak check runs at that exit).
# Usage: bench/resize_memory.sh [rounds] [build dir]   (needs DISPLAY; run scripts/build first)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
dir=${2:-build}
"$dir/vadovarede" "$dir/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 1 200); do
  win=$(xdotool search --all --pid "$pid" --name '^The Sample Book$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "${win:-}" ] || { echo "no window" >&2; exit 1; }
sleep 2
rss() { awk '/^VmRSS/ { printf "%.1f MB\n", $2 / 1024 }' "/proc/$pid/status"; }
echo "start: $(rss)"
for round in $(seq 1 "$rounds"); do
  for i in $(seq 1 150); do
    xdotool windowsize "$win" $((700 + (i * 37) % 900)) $((500 + (i * 53) % 500))
    case $((i % 10)) in 0) xdotool key --window "$win" Right ;; 5) xdotool key --window "$win" Left ;; esac
  done
  sleep 2
  echo "round $round: $(rss)"
done
"$dir/xclose" "$win"
wait $pid; code=$?
trap - EXIT
echo "exit code $code"
