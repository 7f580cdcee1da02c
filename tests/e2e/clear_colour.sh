#!/usr/bin/env bash
# The window shows frames cleared to the background colour (51, 51, 51), also
# after it is resized. The library's top bar covers the first 60 rows; an
# empty library shows the background below it.
. "$(dirname "$0")/lib.sh"
program=$1
shot=$(mktemp --suffix=.png)
"$program" & pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$shot"' EXIT
win=$(waitWindow Vadovarede $pid) || fail "no window captioned Vadovarede"

# Prints the colour of one pixel of the last screenshot as "r,g,b".
pixelAt() { convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }

# Screenshots until the window shows the background, or gives up.
expectBackground() {
  local colour
  for _ in $(seq 1 300); do
    import -window "$win" "png:$shot" 2>/dev/null
    colour=$(pixelAt "$1" "$2" 2>/dev/null)
    [ "$colour" = "51,51,51" ] && return 0
    sleep 0.1
  done
  fail "pixel $1,$2 is ${colour:-unreadable}, not 51,51,51"
}

expectBackground 10 100
expectBackground 1270 790
xdotool windowsize "$win" 700 500
expectBackground 690 490
size=$(identify -format "%w %h" "$shot")
[ "$size" = "700 500" ] || fail "screenshot size $size after the resize"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "background ok"
