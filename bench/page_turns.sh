#!/usr/bin/env bash
# Page turns while pages load: opens a book, then turns a page (the right
# arrow) every 300 ms through the whole book, and prints the longest frame and
# the frames slower than two refreshes, from the program's own trace. Each
# turn asks the loader for new pages, so this measures how long a frame waits
# behind the loader's work on the GPU.
# Usage: bench/page_turns.sh book [turns] [runs]   (needs DISPLAY; run scripts/build first)
set -uo pipefail
cd "$(dirname "$0")/.."
book=$1
turns=${2:-30}
runs=${3:-3}
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
: >"$tmp/longest.txt"
for run in $(seq 1 "$runs"); do
  rm -rf "$tmp/data"; mkdir -p "$tmp/data"
  XDG_DATA_HOME="$tmp/data" build/vadovarede --trace "$book" 2>"$tmp/trace.txt" & pid=$!
  for _ in $(seq 1 400); do
    grep -q '^trace page-shown ' "$tmp/trace.txt" && break
    sleep 0.025
  done

  start=$(awk '$2 == "page-shown" { print $3 }' "$tmp/trace.txt")
  for _ in $(seq 1 "$turns"); do
    xdotool key Right 2>/dev/null
    sleep 0.3
  done
  sleep 1
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; pid=
  # Frames from the first turn on.
  awk -v start="${start:-0}" '$2 == "slow-frame" && $6 >= start { print $3 }' "$tmp/trace.txt" | sort -n >"$tmp/slow.txt"
  longest=$(tail -n1 "$tmp/slow.txt"); longest=${longest:-"<33"}
  printf 'run %d: longest frame %s ms; %d frames over 33 ms\n' "$run" "$longest" "$(wc -l <"$tmp/slow.txt")"
  echo "${longest/<33/33}" >>"$tmp/longest.txt"
done
sort -n "$tmp/longest.txt" | awk -v book="$(basename "$book")" '{ t[NR] = $1 } END {
  printf "%s: longest frame while turning a page every 300 ms: %.1f ms median of %d runs\n", book, t[int((NR + 1) / 2)], NR }'
