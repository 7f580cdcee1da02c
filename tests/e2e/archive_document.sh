#!/usr/bin/env bash
# A comic archive and a PDF document made here open from the command line:
# the caption is the file's stem, the first page shows alone in its colour,
# and Right turns to the spread of the second and third pages.
. "$(dirname "$0")/lib.sh"
program=$1 makeBooks=$2
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT
"$makeBooks" "$tmp" || fail "the books were not written"

# "r g b" of one pixel of a picture.
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 rgb:- | od -An -tu1 -v | tr -s ' ' | sed 's/^ //'; }

# Fails unless the pixel is within 16 levels of the colour in each channel.
expectColour() {
  local picture=$1 x=$2 y=$3 what=$4 expected=$5 got
  got=$(pixel "$picture" "$x" "$y")
  awk -v got="$got" -v want="$expected" 'BEGIN { split(got, g, " "); split(want, e, " ")
    for (i = 1; i <= 3; i++) { d = g[i] - e[i]; if (d < -16 || d > 16) exit 1 } }' ||
    fail "$what: ($got) at $x,$y where ($expected) was expected"
}

red="220 40 40" green="40 180 60" blue="40 60 200"
for book in "Harbour Lights.cbz" "Field Notes.pdf"; do
  stem=${book%.*}
  "$program" "$tmp/$book" & pid=$!
  win=$(waitWindow "$stem" $pid) || fail "$book: no window captioned \"$stem\""
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  read -r w h < <(xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')

  # The first page alone, centred; waited for until its image has loaded.
  for _ in $(seq 1 40); do
    settledShot "$win" "$tmp/first.png" || fail "$book: never settled"
    read -r r g b <<<"$(pixel "$tmp/first.png" $((w / 2)) $((h / 2)))"
    [ "$r" -gt 150 ] && [ "$g" -lt 100 ] && break
    sleep 0.25
  done
  expectColour "$tmp/first.png" $((w / 2)) $((h / 2)) "$book first page" "$red"

  # Right: pages two and three face each other across the spine.
  xdotool key Right
  for _ in $(seq 1 40); do
    settledShot "$win" "$tmp/spread.png" || fail "$book: Right never settled"
    read -r r g b <<<"$(pixel "$tmp/spread.png" $((w / 2 + h / 5)) $((h / 2)))"
    [ "$b" -gt 150 ] && break
    sleep 0.25
  done
  expectColour "$tmp/spread.png" $((w / 2 - h / 5)) $((h / 2)) "$book second page" "$green"
  expectColour "$tmp/spread.png" $((w / 2 + h / 5)) $((h / 2)) "$book third page" "$blue"

  "$XCLOSE" "$win"
  wait $pid; code=$?
  pid=
  [ $code = 0 ] || fail "$book: exit code $code"
done
echo "archive and document ok"
