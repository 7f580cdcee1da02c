#!/usr/bin/env bash
# The GUI is drawn over the book: with the sample book open the sidebar fills
# the window's left 220 columns in the bar grey (32, 32, 32) with "Back" in
# white at its top; a click on "Hide Sidebar" leaves only its 10-pixel strip,
# and the program still closes cleanly. The last picture is kept with the
# test's output as gui-drawn.png.
. "$(dirname "$0")/lib.sh"
program=$1
shot=$(mktemp --suffix=.png)
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$shot"' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"

pixelAt() { convert "$shot" -format "%[fx:int(255*p{$1,$2}.r+0.5)],%[fx:int(255*p{$1,$2}.g+0.5)],%[fx:int(255*p{$1,$2}.b+0.5)]" info:; }

# Screenshots until the pixel has the colour, or gives up.
expectColour() {
  local x=$1 y=$2 want=$3 colour
  for _ in $(seq 1 100); do
    import -window "$win" "png:$shot" 2>/dev/null
    colour=$(pixelAt "$x" "$y" 2>/dev/null)
    [ "$colour" = "$want" ] && return 0
    sleep 0.1
  done
  fail "pixel $x,$y is ${colour:-unreadable}, not $want"
}

height=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { split($2, s, "x"); print s[2] }')
# The sidebar panel beside the middle of the book (in the margin left of the
# sidebar's buttons), and the bar under "Back".
expectColour 5 $((height / 2)) "32,32,32"
expectColour 5 20 "32,32,32"
# "Back" is written in white somewhere along its row.
row=$(convert "$shot" -crop "220x1+0+20" +repage -depth 8 rgb:- | od -An -tu1 -v | tr -s ' ' '\n' | grep -v '^$' |
      paste - - - | awk '$1 > 200 && $2 > 200 && $3 > 200 { n++ } END { print n + 0 }')
[ "$row" -gt 0 ] || fail "no white ink on the row of \"Back\""
cp "$shot" gui-drawn.png 2>/dev/null

# "Hide Sidebar" sits at the bottom of the sidebar: after the click only the
# strip at the left edge is grey (its handle drawn at mid-height), and the
# book's background shows where the panel was.
xdotool mousemove --window "$win" 100 $((height - 10)) click 1
expectColour 100 20 "51,51,51"
expectColour 5 20 "32,32,32"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "sidebar drawn with its label; hidden by its button; white ink in $row pixels of the Back row"
