#!/usr/bin/env bash
# A book on the command line opens on its first page: the front cover lies
# alone, centred in the book's area right of the sidebar, one page wide and the
# window's height tall, and once its page has loaded it shows the cover image.
. "$(dirname "$0")/lib.sh"
program=$1
shot=$(mktemp --suffix=.png) crop=$(mktemp --suffix=.png) reference=$(mktemp --suffix=.png)
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$shot" "$crop" "$reference"' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"

# Prints "first last width side" of row y: the pixels that are not the
# background right of the sidebar, the row's width, and the sidebar's width
# (the columns before the first background pixel).
pageSpan() {
  local width
  width=$(identify -format "%w" "$shot")
  convert "$shot" -crop "${width}x1+0+$1" +repage -depth 8 rgb:- | od -An -tu1 -v |
    tr -s ' ' '\n' | grep -v '^$' | paste - - - |
    awk -v w="$width" '{ bg = $1 == 51 && $2 == 51 && $3 == 51 }
                       bg && side == "" { side = NR - 1 }
                       !bg && side != "" { if (first == "") first = NR - 1; last = NR - 1 }
                       END { if (first == "") print "none none " w, side; else print first, last, w, side }'
}

# The first frames may still be on their way (a window not yet drawn reads
# black): screenshot until the page shows between background columns.
for _ in $(seq 1 50); do
  import -window "$win" "png:$shot" 2>/dev/null
  height=$(identify -format "%h" "$shot" 2>/dev/null) || height=0
  if [ "$height" -gt 0 ]; then
    read -r first last width side <<<"$(pageSpan $((height / 2)))"
    [ "$first" != none ] && [ "$first" -gt "${side:-0}" ] && break
  fi
  sleep 0.1
done
[ "${first:-none}" != none ] && [ "$first" -gt "${side:-0}" ] || fail "no page between background columns on the middle row"
# The sidebar is drawn over the GUI's part of the window: 220 pixels at scale 1.
[ "$side" -ge 200 ] || fail "no sidebar left of the book (it ends at column $side)"

# The page of the sample book is 14 x 20: at the window's full height it is
# 0.7 of the height wide, unless the spread it opens (two pages) is wider than
# the area right of the sidebar; its centre is that area's centre.
pageWidth=$((last - first + 1))
centre2=$((first + last + 1))  # twice the page centre
expected=$((height * 7 / 10))
[ $(((width - side) / 2)) -lt $expected ] && expected=$(((width - side) / 2))
[ $((centre2 - width - side)) -ge -4 ] && [ $((centre2 - width - side)) -le 4 ] ||
  fail "page spans columns $first..$last of $width right of a sidebar of $side: not centred"
[ $((pageWidth - expected)) -ge -4 ] && [ $((pageWidth - expected)) -le 4 ] ||
  fail "page is $pageWidth pixels wide, expected about $expected (window height $height)"

# The page loads in the background: until then it shows a stand-in. The drawn
# page (centred vertically when its width is what limits it) is compared with
# the cover image it was packed from.
pageHeight=$((pageWidth * 10 / 7))
[ $pageHeight -gt $height ] && pageHeight=$height
top=$(((height - pageHeight) / 2))
convert "$VD_BUILD_DIR/sample-pages/00-cover.png" -resize "${pageWidth}x${pageHeight}!" "png:$reference"
for _ in $(seq 1 100); do
  import -window "$win" "png:$shot" 2>/dev/null
  convert "$shot" -crop "${pageWidth}x${pageHeight}+${first}+${top}" +repage "png:$crop" 2>/dev/null
  error=$(compare -metric RMSE "$crop" "$reference" null: 2>&1 | sed -E 's/.*\((.*)\).*/\1/')
  awk -v e="$error" 'BEGIN { exit !(e != "" && e < 0.06) }' && break
  sleep 0.1
done
awk -v e="$error" 'BEGIN { exit !(e != "" && e < 0.06) }' || fail "the page is not the cover image (RMSE ${error:-unknown})"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "cover centred: columns $first..$last of $width beside a sidebar of $side, RMSE $error"
