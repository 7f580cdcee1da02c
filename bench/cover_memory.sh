#!/usr/bin/env bash
# Resident memory of the reader on a books folder of 5,000 comics (hard links
# to one small archive of 400 x 600 pages) while the library is scrolled from
# the top to the bottom with the arrow key and back to the top: the peak
# (VmHWM) and the resident memory after each round of presses. The program
# folder starts empty, so every cover is made once from its book and kept in
# the "covers" cache on the way down; the way back up reads the cache.
# Usage: bench/cover_memory.sh [books] [build dir]   (needs DISPLAY; run scripts/build first)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-5000}
dir=${2:-build}
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data

# 1. One archive of three pages, linked under 5,000 names.
python3 - "$tmp/one.cbz" <<'EOF'
import struct, sys, zipfile, zlib
def png(w, h, shade):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(v for x in range(w) for v in ((x + y) % 256, (2 * y) % 256, shade)) for y in range(h))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(3):
        z.writestr("%d.png" % (i + 1), png(400, 600, 60 * i))
EOF
mkdir -p "$tmp/books"
for i in $(seq -w 1 "$count"); do ln "$tmp/one.cbz" "$tmp/books/book-$i.cbz"; done
"$dir/e2e_books_folder" "$tmp/books"

# 2. The program on its library screen.
"$dir/vadovarede" & pid=$!
win=
for _ in $(seq 1 600); do
  win=$(xdotool search --all --pid "$pid" --name '^Vadovarede$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window" >&2; exit 1; }
field() { awk -v f="$1:" '$1 == f { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }
covers() { ls "$XDG_DATA_HOME/Vadovarede/covers" | wc -l; }
sleep 3
echo "start: $(field VmRSS) MB resident, $(covers) covers cached"

# 3. Down in rounds of 200 presses (50 pixels each): the grid grows as the
#    covers' shapes become known, so the rounds go on until every cover is
#    made and then as many more as the whole grid needs (7 covers a row of
#    about 260 pixels: 5,000 books take some 3,700 presses); then up again.
start=$SECONDS
rounds=$((count / 7 * 260 / 50 / 200 + 2))
for direction in Down Up; do
  extra=0
  for round in $(seq 1 2000); do
    kill -0 "$pid" 2>/dev/null || { wait $pid; echo "the program ended with code $?" >&2; pid=; exit 1; }
    xdotool key --window "$win" --repeat 200 --delay 4 "$direction"
    sleep 0.5
    echo "$direction $round: $(field VmRSS) MB resident, peak $(field VmHWM) MB," \
      "$(covers) covers cached, $((SECONDS - start)) s"
    [ "$direction" = Up ] || [ "$(covers)" -ge "$count" ] && extra=$((extra + 1))
    [ $extra -ge $rounds ] && break
  done
done
echo "peak resident memory: $(field VmHWM) MB for $count books"
"$dir/xclose" "$win"
wait $pid; code=$?
pid=
echo "exit code $code"
