#!/usr/bin/env bash
# Real input through the real window thread: every event arrives as the table says.
. "$(dirname "$0")/lib.sh"
recorder=$1
out=$(mktemp)
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
"$recorder" >"$out" 2>&1 &
pid=$!
win=$(waitWindow vd-e2e-events $pid) || fail "window did not appear"
waitLine "$out" '^size 1280 800$' || fail "no first size: $(cat "$out")"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 0.2

xdotool key Right; waitLine "$out" '^key 39 ctrl=0' || fail "Right"
xdotool key ctrl+equal; waitLine "$out" '^key 187 ctrl=1' || fail "Ctrl+="
before=$(xdotool getwindowgeometry "$win" | tail -n +2)
xdotool key F11; waitLine "$out" '^fullscreen 1$' || fail "F11 did not enter full screen"
waitLine "$out" '^size 1920 1080$' || fail "full screen size: $(tail -3 "$out")"
xdotool key F11; waitLine "$out" '^fullscreen 0$' || fail "F11 did not leave full screen"
sleep 0.3
after=$(xdotool getwindowgeometry "$win" | tail -n +2)
[ "$before" = "$after" ] || fail "full screen twice changed the window: '$before' -> '$after'"
xdotool key shift+Tab; waitLine "$out" '^key 9 ctrl=0 shift=1' || fail "Shift+Tab"
xdotool mousemove --window "$win" 200 150; waitLine "$out" '^move 200 150 0$' || fail "move: $(cat "$out")"
xdotool click 1; waitLine "$out" '^event 7$' || fail "button down"; waitLine "$out" '^event 8$' || fail "button up"
xdotool click 5; waitLine "$out" '^wheel -1 0 1$' || fail "wheel down: $(tail -3 "$out")"
xdotool click 4; waitLine "$out" '^wheel 1 0 0$' || fail "second wheel keeps the axis"
xdotool keydown ctrl click 4 keyup ctrl; waitLine "$out" '^zoom 0.5$' || fail "ctrl wheel: $(tail -3 "$out")"
xdotool windowsize "$win" 900 700; waitLine "$out" '^size 900 700$' || fail "resize: $(tail -3 "$out")"
"$XCLOSE" "$win"
wait $pid; code=$?
grep -q '^destroy$' "$out" || fail "no destroy event"
[ $code = 0 ] || fail "exit code $code"
echo "events ok"
