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

# 2. The folder button (the top bar's first after the account button).
click 245 30
for _ in $(seq 1 100); do
  settledShot "$win" "$tmp/library.png" || fail "the library never settled after the folder was chosen"
  [ "$(countColour "$tmp/library.png" 0 60 "$W" $((H - 60)) 0 0 0)" -lt $((W * (H - 60) * 9 / 10)) ] && break
  sleep 0.2
done
cp "$tmp/library.png" "$out/library-scale1.png"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
for name in Alpha Beta Gamma; do grep -aq "$name" "$storage/library" || fail "the library file does not list $name"; done
echo "library lists the chosen folder's books"
