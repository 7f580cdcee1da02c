#!/usr/bin/env bash
# The library screen shows the covers of the user's book folder: a folder
# holding a PDF document and a comic archive (red first pages) and, between
# them by name, a container (a blue first page) is chosen as the book folder,
# and the program starts on the library with the three covers side by side,
# each whole in its book's shape, none of them the grey panel of a cover that
# could not be made. The picture is kept with the test's output as
# library-covers.png.
. "$(dirname "$0")/lib.sh"
program=$1 makeBooks=$2 vmbpack=$3 booksFolder=$4
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT

# 1. The three books, and the settings that name their folder.
books=$tmp/books
mkdir -p "$books"
"$makeBooks" "$books" || fail "the books were not written"
mkdir -p "$tmp/pages"
for i in 1 2; do convert -size 140x200 "xc:rgb(40,60,200)" "$tmp/pages/page$i.png" || fail "no page image"; done
"$vmbpack" "$tmp/pages" "$books/Gull.vmb" >/dev/null || fail "the container was not packed"
"$booksFolder" "$books" || fail "the settings were not written"

# 2. The program on its library screen.
"$program" & pid=$!
win=$(waitWindow "Vadovarede" $pid) || fail "no window captioned \"Vadovarede\""

# The regions of one colour larger than a few hundred pixels, one line each:
# their width and height.
regions() {
  convert "$1" -fuzz "$3" -fill white -opaque "$2" -fill black +opaque white \
    -define connected-components:verbose=true -define connected-components:area-threshold=400 \
    -connected-components 8 null: 2>/dev/null |
    awk '/gray\(255\)|srgb\(255,255,255\)/ { split($2, g, "[x+]"); print g[1], g[2] }'
}
red="rgb(220,40,40)" blue="rgb(40,60,200)"

# 3. Covers arrive one by one: wait until the picture holds all three and has settled.
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  settledShot "$win" "$tmp/library.png" || fail "the library never settled"
  [ "$(regions "$tmp/library.png" "$red" 12% | wc -l)" = 2 ] && [ "$(regions "$tmp/library.png" "$blue" 12% | wc -l)" = 1 ] && break
  sleep 0.25
done
cp "$tmp/library.png" library-covers.png 2>/dev/null
covers=$( (regions "$tmp/library.png" "$red" 12%; regions "$tmp/library.png" "$blue" 12%) )
[ "$(echo "$covers" | grep -c .)" = 3 ] || fail "not three covers (red, blue, red) on the library screen: $(echo $covers) (see library-covers.png)"
# Every book's pages are 0.7 as wide as high; so is each whole cover.
echo "$covers" | awk '{ r = $1 / $2; if (r < 0.65 || r > 0.75) exit 1 }' ||
  fail "a cover is not in its book's shape: $(echo $covers)"
[ -z "$(regions "$tmp/library.png" "rgb(64,64,64)" 2%)" ] || fail "grey placeholder panels where covers were expected"

# 4. The covers of the archive and the document are kept for the next start.
for name in "Harbour Lights.cbz" "Field Notes.pdf"; do
  [ -s "$storage/covers/$name" ] || fail "no cached cover for $name"
done
[ ! -e "$storage/covers/Gull.vmb" ] || fail "the container's cover was copied into the cache"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
echo "three covers on the library screen: $(echo $covers); two of them cached"
