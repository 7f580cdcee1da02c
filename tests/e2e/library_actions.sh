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
# A book at the top of the books folder is kept under its file name.
stored() { "$storedPage" "$storage/bookmarksdb" "$1.vmb"; }
# The caption changes just before the page is written: wait for the row.
expectStored() {
  for _ in $(seq 1 100); do [ "$(stored "$1")" = "$2" ] && return 0; sleep 0.05; done
  fail "$3 stored page '$(stored "$1")', not $2"
}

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
# The sidebar's own grey right of its buttons; the book's background when it is hidden.
sidebarGrey() { [ "$(pixelAt "$tmp/$1.png" "$(at 207)" $((H / 2)))" = "32,32,32" ]; }
# The first bookmark's marker colour between the bookmark buttons and the page slider.
markerPixels() { countColour "$tmp/$1.png" "$(at 10)" "$(at 227)" "$(at 195)" "$(at 30)" 15 130 167; }

# 2. The library of the chosen folder: the folder button, then covers.
P=1
click "$(at 245)" "$(at 30)"
# Covers drawn in the grid below the top bar (its background is grey 51).
coverPixels() { countColour "$tmp/$1.png" 0 "$(at 60)" $((W - $(at 10))) $((H - $(at 60))) 51 51 51; }
coversDrawn() { [ "$(coverPixels "$1")" -lt $(((W - $(at 10)) * (H - $(at 60)) * 95 / 100)) ]; }
# The library changes from its empty state once the folder's books are listed.
changed() { [ "$(diffPixels "$tmp/start.png" "$tmp/library.png")" -gt 0 ]; }
for _ in $(seq 1 100); do
  picture library
  changed && break
  sleep 0.2
done
changed || fail "the library did not change after the folder was chosen"
cp "$tmp/library.png" "$out/library-scale1.png"

# 3. A cover opens its book; the reading screen slides in with the sidebar.
# A click on the first cover where covers are drawn; a cover whose picture is
# still being made is reached with Tab (account, folder, refresh, size,
# about, full screen, first cover) and Enter instead.
openCover() {
  if coversDrawn library; then
    click "$(at 40)" "$(at 120)"
  else
    key Tab Tab Tab Tab Tab Tab Tab Return
  fi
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
expectStored Alpha 4 "Tab, Enter and Back"
picture library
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
book() { countColour "$tmp/$1.png" "$(at 220)" 0 $((W - $(at 220))) "$H" 6 50 96; }
[ "$(book shown)" -lt 20 ] || fail "the ribbon's colour is on the page before any bookmark"
click "$(at 42)" "$(at 204)"
# The ribbon shows over the book for two seconds: pictures first, counted after.
for i in $(seq 1 8); do shot "$win" "$tmp/ribbon$i.png"; sleep 0.1; done
ribbon=
for i in $(seq 1 8); do [ "$(book "ribbon$i")" -ge 20 ] && { ribbon=$i; break; }; done
[ -n "$ribbon" ] || fail "no ribbon over the book after the bookmark button"
cp "$tmp/ribbon$ribbon.png" "$out/bookmark-ribbon.png"
picture marked
[ "$(markerPixels marked)" -gt 0 ] || fail "no marker after the bookmark button"
cp "$tmp/marked.png" "$out/bookmark-set.png"
click "$(at 42)" "$(at 204)"
picture unmarked
[ "$(markerPixels unmarked)" = 0 ] || fail "the marker stayed after clearing the bookmark"

# 7. The page slider's knob (at 2 of 5 spreads, page 4) dragged to the far end
# goes to the last spread, page 10.
xdotool mousemove --window "$win" "$(at 91)" "$(at 274)" mousedown 1
for x in 120 160 200 240; do xdotool mousemove --window "$win" "$(at $x)" "$(at 274)"; sleep 0.1; done
xdotool mouseup 1
picture slid
key Escape
waitCaption "Vadovarede"
expectStored Alpha 10 "the page slider's far end"

# 8. GUI scale 2: Ctrl+= four times; the same screens twice the size.
key ctrl+equal ctrl+equal ctrl+equal ctrl+equal
P=2
picture library
cp "$tmp/library.png" "$out/library-scale2.png"
openCover
cp "$tmp/reading.png" "$out/reading-scale2.png"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
for name in Alpha Beta Gamma; do grep -aq "$name" "$storage/library" || fail "the library file does not list $name"; done
echo "library lists the chosen folder's books; a cover opens; Tab, Enter, H, bookmarks, slider and Back work at scales 1 and 2"
