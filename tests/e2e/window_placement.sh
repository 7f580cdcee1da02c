#!/usr/bin/env bash
# The window on a 1280 x 800 screen under a window manager: the first window
# fits on the screen, frame and all; a size and place given to it, and full
# screen, are there again at the next start. It runs on an X display of its
# own with that screen size.
. "$(dirname "$0")/lib.sh"
program=$1
fdfile=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$fdfile" 2>/dev/null & xvfb=$!
pid= wm=
trap 'kill $pid $wm 2>/dev/null; kill $xvfb 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 1 100); do [ -s "$fdfile" ] && break; sleep 0.05; done
[ -s "$fdfile" ] || fail "no display of our own"
export DISPLAY=":$(head -n1 "$fdfile")"
wm=$(startWindowManager) || fail "no window manager"

# x y width height of the window's client area, and of its frame.
client() {
  xwininfo -id "$win" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
# The same with the window manager's frame around it.
frame() {
  local x y w h l r t b
  read -r x y w h < <(client)
  read -r l r t b < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  echo $((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))
}
start() {
  "$program" & pid=$!
  win=$(waitWindow Vadovarede $pid) || fail "no window"
  sleep 1
}
stop() {
  "$XCLOSE" "$win"
  wait $pid; local code=$?
  [ $code = 0 ] || fail "exit code $code"
}
waitClient() {
  for _ in $(seq 1 100); do [ "$(client)" = "$1" ] && return 0; sleep 0.05; done
  fail "$2: the window is at $(client), not $1"
}

# 1. The first window is on the screen, frame and all.
start
read -r fx fy fw fh < <(frame)
[ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le 1280 ] && [ $((fy + fh)) -le 800 ] ||
  fail "the first window's frame ($fx,$fy ${fw}x$fh) runs off the 1280 x 800 screen"
echo "first window: frame $fx,$fy ${fw}x$fh"

# 2. A place and size of the user's, then the next start. A double click on
# the title bar takes the window out of its maximised state first.
maximised=$(client)
xdotool mousemove $((fx + fw / 2)) $((fy + 5)) click --repeat 2 --delay 100 1
for _ in $(seq 1 100); do [ "$(client)" != "$maximised" ] && break; sleep 0.05; done
[ "$(client)" != "$maximised" ] || fail "the window stays maximised"
xdotool windowsize "$win" 700 500
for _ in $(seq 1 100); do [ "$(client | cut -d' ' -f3-)" = "700 500" ] && break; sleep 0.05; done
xdotool windowmove "$win" 150 120
sleep 1
placed=$(client)
echo "placed at $placed"
stop
start
waitClient "$placed" "the next start"

# 3. Full screen is remembered too, and leaving it gives the same place back.
xdotool key --window "$win" f
waitClient "0 0 1280 800" "full screen"
stop
start
waitClient "0 0 1280 800" "full screen at the next start"
xdotool key --window "$win" f
waitClient "$placed" "leaving full screen"
stop
echo "the window fits and is where it was"
