#!/usr/bin/env bash
# Launch to first page: seconds from starting the reader with a book until
# its window shows the book's first page as it finally looks (loaded, not a
# stand-in). The final look is taken once, settled; each run then polls
# screenshots until the window shows it. Polling takes about a screenshot's
# time (tens of ms), the figures' resolution.
# Usage: bench/first_page.sh book [runs]   (needs DISPLAY; run scripts/build first)
# The archive benchmark (build/bench/bench_archives) makes large inputs in
# /tmp/vd-archive-bench: deflated-200.cbz, stored-240.cbz, page.pdf.
set -uo pipefail
cd "$(dirname "$0")/.."
book=$1
runs=${2:-5}
export XCLOSE=${XCLOSE:-$PWD/build/xclose}
. tests/e2e/lib.sh
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
stem=${CAPTION:-$(basename "${book%.*}")}  # a container is captioned with its title

# The final look.
build/vadovarede "$book" & pid=$!
win=$(waitWindow "$stem" $pid) || fail "no window captioned \"$stem\""
drawnShot "$win" "$tmp/final.png" || fail "nothing is drawn"
sleep 2
settledShot "$win" "$tmp/final.png" || fail "never settled"
"$XCLOSE" "$win"; wait $pid || true; pid=

times=()
for _ in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  build/vadovarede "$book" & pid=$!
  win=$(waitWindow "$stem" $pid) || fail "no window"
  for _ in $(seq 1 600); do
    command import -window "$win" "png:$tmp/now.png" 2>/dev/null || continue
    samePicture "$tmp/final.png" "$tmp/now.png" 2>/dev/null && break
  done
  end=$(date +%s.%N)
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  "$XCLOSE" "$win"; wait $pid || true; pid=
done
printf '%s\n' "${times[@]}" | sort -n | awk -v book="$stem" '{ t[NR] = $1 } END {
  printf "%s: launch to first page %.3f s median of %d (best %.3f, worst %.3f)\n", book, t[int((NR + 1) / 2)], NR, t[1], t[NR] }'
