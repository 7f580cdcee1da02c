#!/usr/bin/env bash
# Start-up by the program's own trace: launches the reader with --trace on a
# book, takes the milliseconds since launch of each traced step (window,
# device, first-frame, page-decoded, page-shown) and prints their medians,
# with Mesa's shader cache warm (a cache folder filled by a first run) and
# cold (an empty cache folder every run).
# Usage: bench/startup_trace.sh book [runs]   (needs DISPLAY; run scripts/build first)
set -uo pipefail
cd "$(dirname "$0")/.."
book=$1
runs=${2:-7}
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
events="window device first-frame page-decoded page-shown"

# One run: the trace lines into $tmp/trace.txt, ended once the page shows.
once() {
  local cache=$1
  rm -rf "$tmp/data"; mkdir -p "$tmp/data"
  XDG_DATA_HOME="$tmp/data" MESA_SHADER_CACHE_DIR="$cache" build/vadovarede --trace "$book" 2>"$tmp/trace.txt" & pid=$!
  for _ in $(seq 1 400); do
    grep -q '^trace page-shown ' "$tmp/trace.txt" && break
    sleep 0.025
  done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; pid=
  for e in $events; do
    awk -v e="$e" '$1 == "trace" && $2 == e { print $3; found = 1 } END { if (!found) print "-" }' "$tmp/trace.txt"
  done | paste -sd' '
}

report() {
  local label=$1 file=$2
  printf '%s (median of %d runs, ms since launch)\n' "$label" "$(wc -l <"$file")"
  local column=1
  for e in $events; do
    cut -d' ' -f$column "$file" | grep -v -- - | sort -n | awk -v e="$e" '{ t[NR] = $1 } END {
      if (NR) printf "  %-13s %7.1f   (best %.1f, worst %.1f)\n", e, t[int((NR + 1) / 2)], t[1], t[NR]; else printf "  %-13s never\n", e }'
    column=$((column + 1))
  done
}

once "$tmp/warm-cache" >/dev/null  # fills the warm cache
: >"$tmp/warm.txt"; : >"$tmp/cold.txt"
for _ in $(seq 1 "$runs"); do
  once "$tmp/warm-cache" >>"$tmp/warm.txt"
  rm -rf "$tmp/cold-cache"
  once "$tmp/cold-cache" >>"$tmp/cold.txt"
done
report "$(basename "$book"): warm shader cache" "$tmp/warm.txt"
report "$(basename "$book"): cold shader cache" "$tmp/cold.txt"
