#!/usr/bin/env bash
# Ctrl + wheel zooms the sample book about the cursor: the neighbourhood of the
# cursor, magnified 1.5 times about the cursor, is what the window shows after
# one notch, and it matches that far better than a zoom about the centre would.
. "$(dirname "$0")/lib.sh"
program=$1
tmp=$(mktemp -d)
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key Right
read -r w h < <(xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
px=$((w * 5 / 8)); py=$((h / 3))
xdotool mousemove --window "$win" $px $py
drawnShot "$win" "$tmp/before.png" || fail "the spread is never drawn"
xdotool keydown ctrl click 4 keyup ctrl
settledShot "$win" "$tmp/after.png" || fail "the zoom never settled"
samePicture "$tmp/before.png" "$tmp/after.png" && fail "Ctrl + wheel did not zoom"

# How far the picture after the zoom is from the picture before, magnified 1.5
# times about (x, y): the mean error over a square around that point, in grey
# and slightly blurred so that the page's print look at magnification counts less.
zoomError() {
  local x=$1 y=$2 r=60 R=90
  convert "$tmp/before.png" -crop $((2 * r))x$((2 * r))+$((x - r))+$((y - r)) +repage -resize 150% \
    -colorspace gray -blur 0x2 "$tmp/expected.png"
  convert "$tmp/after.png" -crop $((2 * R))x$((2 * R))+$((x - R))+$((y - R)) +repage \
    -colorspace gray -blur 0x2 "$tmp/shown.png"
  compare -metric RMSE "$tmp/expected.png" "$tmp/shown.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/'
}
aboutCursor=$(zoomError $px $py)
aboutCentre=$(zoomError $((w / 2)) $((h / 2)))
echo "error about the cursor $aboutCursor, about the centre $aboutCentre"
awk -v c="$aboutCursor" -v m="$aboutCentre" 'BEGIN { exit !(c < 0.05 && c * 3 < m) }' ||
  fail "not zoomed about the cursor: error $aboutCursor (about the centre: $aboutCentre)"

"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "zoom ok"
