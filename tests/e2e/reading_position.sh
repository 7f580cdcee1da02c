#!/usr/bin/env bash
# The page read is kept between runs: Right three times (page 6), close the
# window: the database holds 6 for the book's name and the settings file is
# written; the next start opens the book at page 6. SIGTERM saves the same
# way (Left to page 4, then the signal), and so does SIGINT; both exit 0.
. "$(dirname "$0")/lib.sh"
program=$1
storedPage=$2
tmp=$(mktemp -d)
book=$tmp/kept.vmb  # the book's name, the database's key, is "kept"
cp "$VD_BUILD_DIR/sample.vmb" "$book" || fail "no sample book"
pid=
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT

start() {
  "$program" "$book" & pid=$!
  win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
}
press() {
  xdotool key "$1"
  settledShot "$win" "$2" || fail "$1 never settled"
}
ended() {
  local how=$1 code
  wait $pid; code=$?
  pid=
  [ $code = 0 ] || fail "$how: exit code $code"
}
stored() { "$storedPage" "$storage/bookmarksdb" kept; }

# 1. A first run: page 6, then the window is closed.
start
drawnShot "$win" "$tmp/cover.png" || fail "nothing is drawn"
[ "$(stored)" = none ] || fail "a fresh folder already holds a page: $(stored)"
press Right "$tmp/p2.png"
press Right "$tmp/p4.png"
press Right "$tmp/p6.png"
samePicture "$tmp/p4.png" "$tmp/p6.png" && fail "the third Right did not turn"
"$XCLOSE" "$win"
ended "closing the window"
[ "$(stored)" = 6 ] || fail "closing stored page '$(stored)', not 6"
[ -s "$storage/settings" ] || fail "closing did not write the settings"
[ -f "$storage/library" ] || fail "closing did not write the library list"

# 2. Started again, the book opens at page 6; Left, then SIGTERM.
start
drawnShot "$win" "$tmp/again.png" || fail "nothing is drawn on the second start"
samePicture "$tmp/p6.png" "$tmp/again.png" || fail "the second start does not show page 6"
press Left "$tmp/back4.png"
samePicture "$tmp/p4.png" "$tmp/back4.png" || fail "Left did not go back to page 4"
rm -f "$storage/settings"
kill -TERM $pid
ended "SIGTERM"
[ "$(stored)" = 4 ] || fail "SIGTERM stored page '$(stored)', not 4"
[ -s "$storage/settings" ] || fail "SIGTERM did not write the settings"

# 3. Page 4 it is; Right, then SIGINT (Ctrl+C in a terminal).
start
drawnShot "$win" "$tmp/third.png" || fail "nothing is drawn on the third start"
samePicture "$tmp/p4.png" "$tmp/third.png" || fail "the third start does not show page 4"
press Right "$tmp/again6.png"
kill -INT $pid
ended "SIGINT"
[ "$(stored)" = 6 ] || fail "SIGINT stored page '$(stored)', not 6"
echo "reading position ok"
