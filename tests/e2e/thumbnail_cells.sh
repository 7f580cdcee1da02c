#!/usr/bin/env bash
# Pages not loaded show their thumbnail cells, not the checkerboard, and a page
# that cannot be read shows so: the container's atlas paints page 1 green, and
# page 1's own image cannot load, so the cover shows its green cell until the
# failed load gives it the picture of a failed page (white paper, a red mark).
# The first frame with either is kept beside the test's data as
# first-frames.png. Then the next spread's red pages load in place of their cells.
. "$(dirname "$0")/lib.sh"
program=$1 makeBook=$2
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
"$makeBook" "$tmp" || fail "the book was not written"
kept=$XDG_DATA_HOME/first-frames.png

# Counts of the pixels of row y, right of the sidebar's 200 pixels, that are
# green (the cover's cell), red (a loaded page), white and black (the
# checkerboard), and the dark red of a failed page's mark.
rowColours() {
  local picture=$1 y=$2 width
  width=$(identify -format "%w" "$picture")
  convert "$picture" -crop "$((width - 200))x1+200+$y" +repage -depth 8 rgb:- | od -An -tu1 -v |
    tr -s ' ' '\n' | grep -v '^$' | paste - - - |
    awk 'function near(r, g, b) { return ($1 - r)^2 < 400 && ($2 - g)^2 < 400 && ($3 - b)^2 < 400 }
         near(40, 180, 60) { green++ } near(220, 40, 40) { red++ }
         near(255, 255, 255) { white++ } near(0, 0, 0) { black++ } near(184, 46, 41) { mark++ }
         END { print green + 0, red + 0, white + 0, black + 0, mark + 0 }'
}

"$program" "$tmp/Harbour Cells.vmb" & pid=$!
win=$(waitWindow "Harbour Cells" $pid) || fail "no window captioned \"Harbour Cells\""
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"

# Screenshots from the moment the window appears. The upper third of the
# page is where the checkerboard would be all white or all black; it may show
# only until the atlas arrives or the failed load ends. The row through the
# middle of the failed page's mark is at 42 % of the page.
checkered=0 green=0 mark=0
for i in $(seq 1 300); do
  shot "$win" "$tmp/frame.png" || continue
  height=$(identify -format "%h" "$tmp/frame.png" 2>/dev/null) || continue
  read -r green red white black _ <<<"$(rowColours "$tmp/frame.png" $((height / 3)))"
  read -r _ _ _ _ mark <<<"$(rowColours "$tmp/frame.png" $((height * 42 / 100)))"
  [ "$red" -gt 50 ] && fail "the cover, whose image cannot load, showed as loaded"
  [ "$green" -gt 50 ] || [ "$mark" -gt 10 ] && { cp "$tmp/frame.png" "$kept"; break; }
  [ "$white" -gt 50 ] && [ "$black" -gt 50 ] && checkered=$((checkered + 1))
  sleep 0.05
done
[ "$green" -gt 50 ] || [ "$mark" -gt 10 ] || fail "the cover showed neither its cell nor that it failed ($i shots, $checkered checkered)"
echo "cover drawn from its cell or as failed after $i shots ($checkered showed the checkerboard before)"

# Once settled the cover shows that it failed, never the checkerboard.
settledShot "$win" "$tmp/settled.png" || fail "never settled"
height=$(identify -format "%h" "$tmp/settled.png")
read -r _ _ white black mark <<<"$(rowColours "$tmp/settled.png" $((height * 42 / 100)))"
[ "$mark" -gt 10 ] && [ "$white" -gt 100 ] || fail "the settled cover does not show that it failed ($mark mark, $white white, $black black)"

# The next spread's pages load in place of their cells.
xdotool key Right
for _ in $(seq 1 60); do
  settledShot "$win" "$tmp/spread.png" || fail "Right never settled"
  read -r green red white black <<<"$(rowColours "$tmp/spread.png" $(($(identify -format "%h" "$tmp/spread.png") / 3)))"
  [ "$red" -gt 200 ] && break
  sleep 0.25
done
[ "$red" -gt 200 ] || fail "the second spread's pages never loaded ($red red pixels)"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
echo "thumbnail cells ok"
