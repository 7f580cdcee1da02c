#!/usr/bin/env bash
# The library screen as a user meets it. The about box opens with Tab and
# Enter; a press outside it takes it off the screen, and a press where its
# text was opens nothing. The folder picker (a stand-in on PATH that waits for
# its answer) leaves the window alive: while it is open a GUI scale change is
# drawn, and a second press on the folder button starts no second picker.
# Pictures are kept with the test's output: about-open.png, about-closed.png,
# picker-open.png.
. "$(dirname "$0")/lib.sh"
program=$1
tmp=$(mktemp -d) || fail "no temporary folder"
out=$PWD
pid=
trap 'kill $pid 2>/dev/null; touch "$tmp/answer"; rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/mine"
cat >"$tmp/bin/zenity" <<SCRIPT
#!/bin/sh
echo run >> "$tmp/picker-runs"
while [ ! -e "$tmp/answer" ]; do sleep 0.05; done
echo "$tmp/mine"
SCRIPT
printf '#!/bin/sh\necho "$*" >> "%s/opened"\n' "$tmp" > "$tmp/bin/xdg-open"
chmod +x "$tmp/bin/zenity" "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"

key() { xdotool key --window "$win" "$@"; }
picture() { settledShot "$win" "$tmp/$1.png" || fail "$1 never settled"; }
# The right-hand part of the window under the top bar, where the about box opens.
region() { convert "$tmp/$1.png" -crop "$((W / 3))x$((H / 3))+$((W - W / 3))+$((H / 10))" +repage "$tmp/$1-region.png"; }

"$program" & pid=$!
win=$(waitWindow "Vadovarede" $pid) || fail "no window captioned Vadovarede"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
picture start
read -r W H < <(identify -format '%w %h\n' "$tmp/start.png")

# 1. The about box: the empty library focuses the folder button; three Tabs
# reach "About" (refresh, cover size, about) and Enter opens it.
key Tab Tab Tab Return
picture about-open
cp "$tmp/about-open.png" "$out/about-open.png"
region start; region about-open
[ "$(diffPixels "$tmp/start-region.png" "$tmp/about-open-region.png")" -gt 100 ] || fail "the about box did not open"
# A press in the middle of the empty library closes it.
xdotool mousemove --window "$win" $((W / 2)) $((H * 2 / 3)) click 1
picture about-closed
cp "$tmp/about-closed.png" "$out/about-closed.png"
region about-closed
samePicture "$tmp/start-region.png" "$tmp/about-closed-region.png" || fail "the about box stays on the screen"
# Where its text was, a press opens nothing.
xdotool mousemove --window "$win" $((W - 110)) 100 click 1
sleep 1
[ -e "$tmp/opened" ] && fail "a press where the closed box was opened $(cat "$tmp/opened")"

# 2. The folder picker runs beside the window: a click on the folder button
# (right of "Sign in"); while the picker waits, Ctrl+= redraws the GUI larger.
folderButton() { xdotool mousemove --window "$win" 245 30 click 1; }
folderButton
waitLine "$tmp/picker-runs" run || fail "the picker did not start"
picture before-scale
key ctrl+equal
for _ in $(seq 1 100); do
  shot "$win" "$tmp/picker-open.png"
  [ "$(diffPixels "$tmp/before-scale.png" "$tmp/picker-open.png")" -gt 1000 ] && break
  sleep 0.1
done
[ "$(diffPixels "$tmp/before-scale.png" "$tmp/picker-open.png")" -gt 1000 ] || fail "the window froze while the picker was open"
cp "$tmp/picker-open.png" "$out/picker-open.png"
key ctrl+0
picture scale-one
# A second press while the picker is open starts nothing.
folderButton
sleep 1
[ "$(wc -l < "$tmp/picker-runs")" = 1 ] || fail "a second picker was started"
touch "$tmp/answer"
sleep 1
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
grep -q "$tmp/mine" "$storage/settings" || fail "the chosen folder was not kept"
echo "about box closes for good; the window lives while the picker is open"
