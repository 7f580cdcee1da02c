#!/usr/bin/env bash
# A book whose first page is slow to load shows the page's thumbnail cell in
# the first frames instead of the checkerboard: the container's atlas paints
# page 1 green, the page itself is red. The first frame that shows the cell is
# kept beside the test's data as first-frames.png.
. "$(dirname "$0")/lib.sh"
program=$1 makeBook=$2
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
"$makeBook" "$tmp" || fail "the book was not written"
kept=$XDG_DATA_HOME/first-frames.png

# Counts of the pixels of row y, right of the sidebar's 200 pixels, that are
# green (the atlas cell), red (the page), white and black (the checkerboard).
rowColours() {
  local picture=$1 y=$2 width
  width=$(identify -format "%w" "$picture")
  convert "$picture" -crop "$((width - 200))x1+200+$y" +repage -depth 8 rgb:- | od -An -tu1 -v |
    tr -s ' ' '\n' | grep -v '^$' | paste - - - |
    awk 'function near(r, g, b) { return ($1 - r)^2 < 400 && ($2 - g)^2 < 400 && ($3 - b)^2 < 400 }
         near(40, 180, 60) { green++ } near(220, 40, 40) { red++ }
         near(255, 255, 255) { white++ } near(0, 0, 0) { black++ }
         END { print green + 0, red + 0, white + 0, black + 0 }'
}

"$program" "$tmp/Slow Harbour.vmb" & pid=$!
win=$(waitWindow "Slow Harbour" $pid) || fail "no window captioned \"Slow Harbour\""

# Screenshots from the moment the window appears until the page has loaded.
# The upper third of the page is where the checkerboard would be all white or
# all black.
seenCell=0 seenPage=0 checkered=0
for i in $(seq 1 300); do
  shot "$win" "$tmp/frame.png" || continue
  height=$(identify -format "%h" "$tmp/frame.png" 2>/dev/null) || continue
  read -r green red white black <<<"$(rowColours "$tmp/frame.png" $((height / 3)))"
  if [ "$green" -gt 50 ] && [ "$seenPage" = 0 ]; then
    [ "$seenCell" = 0 ] && cp "$tmp/frame.png" "$kept"
    seenCell=1
  fi
  [ "$red" -gt 50 ] && { seenPage=1; break; }
  [ "$white" -gt 50 ] && [ "$black" -gt 50 ] && checkered=$((checkered + 1))
  sleep 0.05
done
[ "$seenCell" = 1 ] || fail "the page's thumbnail cell never showed before the page ($i shots, $checkered checkered)"
[ "$seenPage" = 1 ] || fail "the page itself never showed"
echo "thumbnail cell shown first ($checkered checkered frames before it), kept as $kept"

"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
echo "thumbnail cells ok"
