#!/usr/bin/env bash
# The library screen shows the covers of the user's book folder: a folder
# holding a container, a comic archive and a PDF document (each with a red
# first page) is chosen as the book folder, and the program starts on the
# library with three red covers, none of them the grey panel of a cover that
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
"$vmbpack" "$books/Harbour Lights.cbz" "$books/Lantern.vmb" >/dev/null || fail "the container was not packed"
"$booksFolder" "$books" || fail "the settings were not written"

# 2. The program on its library screen.
"$program" & pid=$!
win=$(waitWindow "Vadovarede" $pid) || fail "no window captioned \"Vadovarede\""

# Red regions of a picture larger than a few hundred pixels, one per cover.
redCovers() {
  convert "$1" -fuzz 12% -fill white -opaque "rgb(220,40,40)" -fill black +opaque white \
    -define connected-components:verbose=true -define connected-components:area-threshold=400 \
    -connected-components 8 null: 2>/dev/null | awk '/gray\(255\)|srgb\(255,255,255\)/ { n++ } END { print n + 0 }'
}

# 3. Covers arrive one by one: wait until the picture holds three and has settled.
count=0
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  settledShot "$win" "$tmp/library.png" || fail "the library never settled"
  count=$(redCovers "$tmp/library.png")
  [ "$count" -ge 3 ] && break
  sleep 0.25
done
cp "$tmp/library.png" library-covers.png 2>/dev/null
[ "$count" = 3 ] || fail "$count red covers on the library screen, not 3 (see library-covers.png)"
grey=$(convert "$tmp/library.png" -fuzz 2% -fill white -opaque "rgb(64,64,64)" -fill black +opaque white \
  -define connected-components:verbose=true -define connected-components:area-threshold=400 \
  -connected-components 8 null: 2>/dev/null | awk '/gray\(255\)|srgb\(255,255,255\)/ { n++ } END { print n + 0 }')
[ "$grey" = 0 ] || fail "$grey grey placeholder panels where covers were expected"

# 4. The covers of the archive and the document are kept for the next start.
for name in "Harbour Lights" "Field Notes"; do
  [ -s "$storage/covers/$name" ] || fail "no cached cover for $name"
done
[ ! -e "$storage/covers/Lantern" ] || fail "the container's cover was copied into the cache"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
echo "three covers on the library screen; two of them cached"
