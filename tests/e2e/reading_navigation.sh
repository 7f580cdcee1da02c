#!/usr/bin/env bash
# Moving through a 30-page PDF with an outline as a reader does: the page
# number under the slider, Ctrl+G and a number, End and Home, Space and
# Shift+Space, Page Down, a click on an outline entry in the contents list, a
# click on the slider's track, the help overlay of "?" that the next key
# takes away, and Ctrl+Q, which ends the program with code 0 and stores the
# page. Each step is checked by the colour of the pages shown; the pictures
# are kept in $E2E_SHOTS when it is set.
. "$(dirname "$0")/lib.sh"
program=$1 makeBooks=$2 storedPage=$3
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
"$makeBooks" "$tmp" || fail "the books were not written"

pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 rgb:- | od -An -tu1 -v | tr -s ' ' | sed 's/^ //'; }
# The colour of page i (from 0), as e2e_make_books paints it.
colourOf() { echo "$((40 + 37 * $1 % 200)) $((40 + 91 * $1 % 200)) $((40 + 53 * $1 % 200))"; }
near() {
  awk -v got="$1" -v want="$2" 'BEGIN { split(got, g, " "); split(want, e, " ")
    for (i = 1; i <= 3; i++) { d = g[i] - e[i]; if (d < -16 || d > 16) exit 1 } }'
}
keep() { [ -n "${E2E_SHOTS:-}" ] && mkdir -p "$E2E_SHOTS" && cp "$1" "$E2E_SHOTS/$2.png"; return 0; }

"$program" "$tmp/Long Voyage.pdf" & pid=$!
win=$(waitWindow "Long Voyage" $pid) || fail "no window captioned \"Long Voyage\""
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
read -r w h < <(xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
# The book lies right of the 220-pixel sidebar; pages left and right of its spine.
cx=$((220 + (w - 220) / 2)) cy=$((h / 2))
left=$((cx - h / 5)) right=$((cx + h / 5))

# Waits until the pages shown are first..last (from 0; first = last for a
# single page) in their colours, and keeps the picture under the name.
expectPages() {
  local first=$1 last=$2 name=$3 got=
  for _ in $(seq 1 60); do
    settledShot "$win" "$tmp/$name.png" || fail "$name: never settled"
    if [ "$first" = "$last" ]; then
      got=$(pixel "$tmp/$name.png" $cx $cy)
      near "$got" "$(colourOf "$first")" && { keep "$tmp/$name.png" "$name"; return 0; }
    else
      got="$(pixel "$tmp/$name.png" $left $cy) / $(pixel "$tmp/$name.png" $right $cy)"
      near "$(pixel "$tmp/$name.png" $left $cy)" "$(colourOf "$first")" &&
        near "$(pixel "$tmp/$name.png" $right $cy)" "$(colourOf "$last")" && { keep "$tmp/$name.png" "$name"; return 0; }
    fi
    sleep 0.25
  done
  fail "$name: ($got) where pages $first..$last were expected"
}

expectPages 0 0 first
xdotool key ctrl+g
sleep 0.3
xdotool type --delay 80 15
settledShot "$win" "$tmp/goto.png" || fail "the go-to dialog never settled"
keep "$tmp/goto.png" goto
xdotool key Return
expectPages 13 14 page15
xdotool key End
expectPages 29 29 end
xdotool key Home
expectPages 0 0 home
xdotool key space
expectPages 1 2 space
xdotool key space
expectPages 3 4 space2
xdotool key shift+space
expectPages 1 2 shiftspace
xdotool key Next
expectPages 3 4 pagedown
# The contents list holds the outline: Opening, Middle, Ending below the slider.
xdotool mousemove --window "$win" 110 $((335 + 40 + 20)) click 1
expectPages 13 14 outline
# A click on the slider's track, 114 of the 155 pixels its knob's centre runs
# (x 30 to 185): spread 11 of 15, pages 22 and 23.
xdotool mousemove --window "$win" 144 275 click 1
expectPages 21 22 track
# Help over the screen; the next key only takes it away.
xdotool mousemove --window "$win" $cx $cy
xdotool key question
settledShot "$win" "$tmp/help.png" || fail "the help never settled"
keep "$tmp/help.png" help
[ "$(pixel "$tmp/help.png" $cx 60)" != "$(pixel "$tmp/track.png" $cx 60)" ] || fail "? showed no help"
xdotool key Right
expectPages 21 22 helpgone
# The page number under the slider followed the track's jump: it differs from
# the one shown after the outline's jump (pages 14 and 15).
label() { convert "$1" -crop 200x30+10+295 +repage -depth 8 rgb:- | md5sum; }
[ "$(label "$tmp/track.png")" != "$(label "$tmp/outline.png")" ] || fail "the page number did not follow the slider"
[ "$(label "$tmp/space.png")" != "$(label "$tmp/home.png")" ] || fail "the page number did not follow Space"
[ "$(label "$tmp/outline.png")" = "$(label "$tmp/page15.png")" ] || fail "the same spread shows another number"
xdotool key ctrl+q
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "Ctrl+Q: exit code $code"
page=$("$storedPage" "$storage/bookmarksdb" "$tmp/Long Voyage.pdf") || fail "no stored page"
[ "$page" = 22 ] || fail "Ctrl+Q stored page $page, not 22"
echo "reading navigation ok"
