#!/usr/bin/env bash
# The screenshot the software centre shows (named in the AppStream metadata):
# the sample book, given as a file manager gives it (a "file://" URI with an
# escaped space), opened at its first spread. Written to
# $VD_BUILD_DIR/screenshots/reading.png for the project's web site.
. "$(dirname "$0")/lib.sh"
program=$1
out=$VD_BUILD_DIR/screenshots/reading.png
mkdir -p "$VD_BUILD_DIR/screenshots" "$XDG_DATA_HOME/My Books"
cp "$VD_BUILD_DIR/sample.vmb" "$XDG_DATA_HOME/My Books/Sample.vmb"
uri="file://${XDG_DATA_HOME// /%20}/My%20Books/Sample.vmb"
"$program" "$uri" & pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$XDG_DATA_HOME/My Books"' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window for the book given as $uri"
drawnShot "$win" "$out" || fail "the cover never settled"
xdotool key --window "$win" Right
drawnShot "$win" "$out" || fail "the first spread never settled"
[ "$(identify -format '%wx%h' "$out")" = 1280x800 ] || fail "the screenshot is $(identify -format '%wx%h' "$out"), not 1280x800"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "screenshot ok: $out"
