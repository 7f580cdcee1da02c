#!/usr/bin/env bash
# Keys on the sample book: F11 and F toggle full screen (the window takes the
# whole screen and gets its old place back); in full screen Escape leaves full
# screen and stays on the book, and then goes back to the library, whose
# caption is the program's name. Closing the window then ends the program
# with exit code 0.
. "$(dirname "$0")/lib.sh"
program=$1
# Without a window manager nobody carries out a full-screen request.
wm=$(startWindowManager) || fail "no window manager"
pid=
trap 'kill $pid $wm 2>/dev/null' EXIT
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 0.3
screen=$(xdpyinfo | awk '/dimensions:/ { print $2; exit }')
size() { xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
waitSize() {
  for _ in $(seq 1 300); do [ "$(size)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
windowed=$(size)
[ "$windowed" != "$screen" ] || fail "the window starts as large as the screen"
xdotool key F11
waitSize "$screen" || fail "F11: $(size), not the screen's $screen"
xdotool key F11
waitSize "$windowed" || fail "F11 again: $(size), not the window's $windowed"
xdotool key f
waitSize "$screen" || fail "F: $(size), not the screen's $screen"
xdotool key Escape
waitSize "$windowed" || fail "Escape in full screen: $(size), not the window's $windowed"
sleep 0.3
[ "$(xdotool getwindowname "$win")" = "The Sample Book" ] || fail "Escape in full screen left the book"
xdotool key Escape
waitWindow Vadovarede $pid >/dev/null || fail "Escape: the caption is still $(xdotool getwindowname "$win")"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "keys ok"
