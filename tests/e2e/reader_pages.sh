#!/usr/bin/env bash
# Turning pages on the sample book with real input: Right and Left step
# spreads, and dragging the right page leftwards turns it as Right does.
. "$(dirname "$0")/lib.sh"
program=$1
tmp=$(mktemp -d)
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
drawnShot "$win" "$tmp/cover.png" || fail "nothing is drawn"

# The keys: forward twice, back once.
xdotool key Right; settledShot "$win" "$tmp/spread2.png" || fail "Right never settled"
samePicture "$tmp/cover.png" "$tmp/spread2.png" && fail "Right did not turn the cover"
xdotool key Right; settledShot "$win" "$tmp/spread4.png" || fail "second Right never settled"
samePicture "$tmp/spread2.png" "$tmp/spread4.png" && fail "the second Right did not turn"
xdotool key Left; settledShot "$win" "$tmp/back.png" || fail "Left never settled"
samePicture "$tmp/spread2.png" "$tmp/back.png" || fail "Left did not come back to the first spread"

# A drag from the right page leftwards, past 0.3 of a turn, lands on the next spread.
read -r w h < <(xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
y=$((h / 2)); x=$((w * 3 / 4))
xdotool mousemove --window "$win" $x $y mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove --window "$win" $((x - step * w / 30)) $y
  sleep 0.03
done
xdotool mouseup 1
settledShot "$win" "$tmp/dragged.png" || fail "the drag never settled"
samePicture "$tmp/spread4.png" "$tmp/dragged.png" || fail "dragging the right page did not turn it"

"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "pages ok"
