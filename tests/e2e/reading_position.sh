#!/usr/bin/env bash
# The page read is kept between runs. Right three times (page 6), close the
# window: the database holds 6 for the book's name, and the settings and
# library files are written. Started again and closed at once, it stores 6
# again: the book opened at page 6. SIGTERM saves the same way (Left, 4) and
# so does SIGINT (Right, 6); each run starts where the last one stopped, and
# every run exits 0. What is stored is read back with a reader of our own.
. "$(dirname "$0")/lib.sh"
program=$1
storedPage=$2
tmp=$(mktemp -d)
book=$tmp/kept.vmb  # opened from outside the books folder: the database's key is its path
cp "$VD_BUILD_DIR/sample.vmb" "$book" || fail "no sample book"
pid=
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT

start() {
  "$program" "$book" & pid=$!
  win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  drawnShot "$win" "$tmp/shown.png" || fail "nothing is drawn"
}
# A key, then until the turn has come to rest.
press() {
  xdotool key "$1"
  settledShot "$win" "$tmp/pressed.png" || fail "$1 never settled"
}
ended() {
  local how=$1 code
  wait $pid; code=$?
  pid=
  [ $code = 0 ] || fail "$how: exit code $code"
}
stored() { "$storedPage" "$storage/bookmarksdb" "$(realpath "$book")"; }
expectStored() { [ "$(stored)" = "$2" ] || fail "$1 stored page '$(stored)', not $2"; }

# 1. A first run: page 6, then the window is closed.
start
[ "$(stored)" = none ] || fail "a fresh folder already holds a page: $(stored)"
press Right; press Right; press Right
"$XCLOSE" "$win"
ended "closing the window"
expectStored "closing the window" 6
[ -s "$storage/settings" ] || fail "closing did not write the settings"
[ -f "$storage/library" ] || fail "closing did not write the library list"

# 2. Started again and closed at once: the page it opened at is stored.
start
"$XCLOSE" "$win"
ended "closing the second run"
expectStored "a run that opened the book and was closed at once" 6

# 3. Left from there, then SIGTERM.
rm -f "$storage/settings"
start
press Left
kill -TERM $pid
ended "SIGTERM"
expectStored "SIGTERM after Left" 4
[ -s "$storage/settings" ] || fail "SIGTERM did not write the settings"

# 4. Right from there, then SIGINT (Ctrl+C in a terminal).
start
press Right
kill -INT $pid
ended "SIGINT"
expectStored "SIGINT after Right" 6
echo "reading position ok"
