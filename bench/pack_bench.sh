#!/usr/bin/env bash
# Packing real-sized pages with vmbpack: a 30-page archive of 1622 x 2880
# photographic JPEGs (noisy plasma), packed with the JPEG pages kept losslessly
# (the default) and re-encoded (--quality 90); then one 12715 x 8277 PNG,
# reduced to the default longest side. Prints wall time, peak memory and sizes.
# Usage: bench/pack_bench.sh [work folder]   (run scripts/build first; needs
# ImageMagick's convert, which scripts/setup installs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$(mktemp -d)}
mkdir -p "$work/pages" "$work/big"
convert=/usr/bin/convert

# 1. Pages: three plasma landscapes, each page one of them shifted and given
#    its own sensor grain, so that no two pages are alike.
if [ ! -f "$work/book.cbz" ]; then
  for k in 0 1 2; do
    "$convert" -seed $((k + 1)) -size 1622x2880 plasma:fractal -blur 0x1 "$work/base$k.miff"
  done
  for i in $(seq 1 30); do
    "$convert" "$work/base$((i % 3)).miff" -roll +$((i * 37))+$((i * 53)) -seed "$i" -attenuate 0.4 \
      +noise Gaussian -sampling-factor 4:2:0 -quality 88 "$work/pages/page$i.jpg"
  done
  python3 - "$work" <<'EOF'
import os, sys, zipfile
work = sys.argv[1]
with zipfile.ZipFile(os.path.join(work, "book.cbz"), "w", zipfile.ZIP_STORED) as z:
    for name in sorted(os.listdir(os.path.join(work, "pages"))):
        z.write(os.path.join(work, "pages", name), name)
EOF
fi
if [ ! -f "$work/big/big.png" ]; then
  # Sampled rather than resampled: ImageMagick takes many minutes to filter 105 million pixels.
  "$convert" "$work/base0.miff" -rotate 90 -sample 12715x8277! -depth 8 "$work/big/big.png"
fi

# 2. One run: wall time, peak resident memory, output size.
run() {
  local label=$1; shift
  /usr/bin/time -v "$root/build/vmbpack" "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt"; exit 1; }
  local out=${*: -1}
  awk -v label="$label" -v size="$(stat -c %s "$out")" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); secs = (n == 3 ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2]) }
    /Maximum resident set size/ { rss = $NF }
    END { printf "%-34s %7.1f s  peak %6.0f MiB  output %7.1f MiB\n", label, secs, rss / 1024, size / 1048576 }' "$work/time.txt"
}

mib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
echo "input: 30 JPEG pages, $(mib "$work/book.cbz")"
run "30 pages, JPEG kept losslessly" "$work/book.cbz" "$work/kept.vmb"
run "30 pages, JPEG kept, one thread" --threads 1 "$work/book.cbz" "$work/one-thread.vmb"
run "30 pages, reduced to 1600 (low)" --max-side 1600 "$work/book.cbz" "$work/low.vmb"
run "30 pages, re-encoded (quality 90)" --quality 90 "$work/book.cbz" "$work/reencoded.vmb"
echo "input: 12715 x 8277 PNG, $(mib "$work/big/big.png")"
run "12715 x 8277 PNG (to 8192)" "$work/big" "$work/big.vmb"
