#!/usr/bin/env bash
# The library and the reading screen driven as a user would. The books folder
# is chosen with the folder button (a stand-in picker on PATH answers with a
# folder of three copies of the sample book); the library then lists them,
# and a click on a cover opens that book. On the reading screen Tab and Enter
# reach and press "Next Page", H hides and shows the sidebar, a bookmark
# button sets and clears its ribbon and marker, the page slider moves through
# the book, and "Back" slides the library in again and stores the page. The
# same at GUI scale 2 (Ctrl+= four times). Pictures of both screens at both
# scales are kept with the test's output: library-scale1.png,
# reading-scale1.png, library-scale2.png, reading-scale2.png.
. "$(dirname "$0")/lib.sh"
program=$1
storedPage=$2
tmp=$(mktemp -d)
out=$PWD
pid=
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT

# 1. A folder of books and a picker that chooses it.
mkdir -p "$tmp/mine" "$tmp/bin"
for name in Alpha Beta Gamma; do cp "$VD_BUILD_DIR/sample.vmb" "$tmp/mine/$name.vmb" || fail "no sample book"; done
printf '#!/bin/sh\necho "%s"\n' "$tmp/mine" > "$tmp/bin/zenity"
chmod +x "$tmp/bin/zenity"
export PATH="$tmp/bin:$PATH"

pixelAt() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:; }
# Pixels of one colour (within 12 per channel) inside a rectangle of a picture.
countColour() {
  local file=$1 x=$2 y=$3 w=$4 h=$5 r=$6 g=$7 b=$8
  convert "$file" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 rgb:- | od -An -tu1 -v | tr -s ' ' '\n' |
    grep -v '^$' | paste - - - |
    awk -v r="$r" -v g="$g" -v b="$b" 'function d(a, c) { return a > c ? a - c : c - a }
      d($1, r) <= 12 && d($2, g) <= 12 && d($3, b) <= 12 { n++ } END { print n + 0 }'
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
caption() { xdotool getwindowname "$win"; }
waitCaption() {
  for _ in $(seq 1 200); do [ "$(caption)" = "$1" ] && return 0; sleep 0.05; done
  fail "the caption is '$(caption)', not '$1'"
}
stored() { "$storedPage" "$storage/bookmarksdb" "$1"; }

"$program" & pid=$!
win=$(waitWindow "Vadovarede" $pid) || fail "no window captioned Vadovarede"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
settledShot "$win" "$tmp/start.png" || fail "the library never settled"
read -r W H < <(identify -format '%w %h\n' "$tmp/start.png")

# Settles and keeps a picture; "$1" names it.
picture() { settledShot "$win" "$tmp/$1.png" || fail "$1 never settled"; }
key() { xdotool key --window "$win" "$@"; }
# Positions at GUI scale P (rounded to whole pixels).
at() { awk -v v="$1" -v p="$P" 'BEGIN { printf "%d\n", v * p + 0.5 }'; }
sidebarGrey() { [ "$(pixelAt "$tmp/$1.png" "$(at 100)" $((H / 2)))" = "32,32,32" ]; }
# The first bookmark's marker colour inside the sidebar, below the bookmark row.
markerPixels() { countColour "$tmp/$1.png" 0 "$(at 150)" "$(at 220)" "$(at 150)" 15 130 167; }

# 2. The library of the chosen folder: the folder button, then covers.
P=1
click "$(at 245)" "$(at 30)"
coversShown() {
  for _ in $(seq 1 100); do
    picture library
    # The grid's background is grey 51; covers are pages of the sample book.
    [ "$(countColour "$tmp/library.png" 0 "$(at 60)" "$W" $((H - $(at 60))) 51 51 51)" -lt $((W * (H - $(at 60)) * 8 / 10)) ] &&
      return 0
    sleep 0.2
  done
  fail "no covers at scale $P"
}
coversShown
cp "$tmp/library.png" "$out/library-scale1.png"

# 3. A cover opens its book; the reading screen slides in with the sidebar.
openCover() {
  click "$(at 40)" "$(at 120)"
  waitCaption "The Sample Book"
  picture reading
  sidebarGrey reading || fail "no sidebar at scale $P"
}
openCover
cp "$tmp/reading.png" "$out/reading-scale1.png"

# 4. Tab walks Back, zoom out, zoom in, full screen, settings, Next Page; Enter
# presses it twice (page 4). Back writes the page.
key Tab Tab Tab Tab Tab Tab Return
picture turned
key Return
picture turned
click "$(at 110)" "$(at 20)"
waitCaption "Vadovarede"
[ "$(stored Alpha)" = 4 ] || fail "Tab, Enter and Back stored page '$(stored Alpha)', not 4"
picture back
coversShown
openCover

# 5. H hides the sidebar and shows it again.
key h
picture hidden
sidebarGrey hidden && fail "H left the sidebar shown"
key h
picture shown
sidebarGrey shown || fail "H did not show the sidebar again"

# 6. The first bookmark button sets a bookmark (its marker in the sidebar and
# its ribbon over the book), and clears it again.
[ "$(markerPixels shown)" = 0 ] || fail "a marker before any bookmark"
click "$(at 34)" "$(at 205)"
picture marked
[ "$(markerPixels marked)" -gt 0 ] || fail "no marker after the bookmark button"
cp "$tmp/marked.png" "$out/bookmark-set.png"
click "$(at 34)" "$(at 205)"
picture unmarked
[ "$(markerPixels unmarked)" = 0 ] || fail "the marker stayed after clearing the bookmark"

# 7. The page slider held at its far end goes to the last spread (page 10).
xdotool mousemove --window "$win" "$(at 200)" "$(at 275)" mousedown 1
sleep 0.5
xdotool mouseup 1
picture slid
key Escape
waitCaption "Vadovarede"
[ "$(stored Alpha)" = 10 ] || fail "the page slider's far end stored page '$(stored Alpha)', not 10"

# 8. GUI scale 2: Ctrl+= four times; the same screens twice the size.
key ctrl+equal ctrl+equal ctrl+equal ctrl+equal
P=2
coversShown
cp "$tmp/library.png" "$out/library-scale2.png"
openCover
cp "$tmp/reading.png" "$out/reading-scale2.png"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
for name in Alpha Beta Gamma; do grep -aq "$name" "$storage/library" || fail "the library file does not list $name"; done
echo "library lists the chosen folder's books; a cover opens; Tab, Enter, H, bookmarks, slider and Back work at scales 1 and 2"
