#!/usr/bin/env bash
# A book on the command line opens on its first page: the front cover lies
# alone, centred in the window, one page wide and the window's height tall.
. "$(dirname "$0")/lib.sh"
program=$1
shot=$(mktemp --suffix=.png)
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$shot"' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"

# Prints "first last width" of the pixels of row y that are not the background.
pageSpan() {
  local width
  width=$(identify -format "%w" "$shot")
  convert "$shot" -crop "${width}x1+0+$1" +repage -depth 8 rgb:- | od -An -tu1 -v |
    tr -s ' ' '\n' | grep -v '^$' | paste - - - |
    awk -v w="$width" '$1 != 51 || $2 != 51 || $3 != 51 { if (first == "") first = NR - 1; last = NR - 1 }
                       END { if (first == "") print "none none " w; else print first, last, w }'
}

# The first frames may still be on their way (a window not yet drawn reads
# black): screenshot until the page shows between background columns.
for _ in $(seq 1 50); do
  import -window "$win" "png:$shot" 2>/dev/null
  height=$(identify -format "%h" "$shot" 2>/dev/null) || height=0
  if [ "$height" -gt 0 ]; then
    read -r first last width <<<"$(pageSpan $((height / 2)))"
    [ "$first" != none ] && [ "$first" -gt 0 ] && break
  fi
  sleep 0.1
done
[ "${first:-none}" != none ] && [ "$first" -gt 0 ] || fail "no page between background columns on the middle row"

# The page of the sample book is 14 x 20: at the window's full height it is
# 0.7 of the height wide; its centre is the window's centre.
pageWidth=$((last - first + 1))
centre2=$((first + last + 1))  # twice the page centre
expected=$((height * 7 / 10))
[ $((centre2 - width)) -ge -4 ] && [ $((centre2 - width)) -le 4 ] ||
  fail "page spans columns $first..$last of $width: not centred"
[ $((pageWidth - expected)) -ge -4 ] && [ $((pageWidth - expected)) -le 4 ] ||
  fail "page is $pageWidth pixels wide, expected about $expected (window height $height)"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "first page centred: columns $first..$last of $width"
