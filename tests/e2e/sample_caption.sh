#!/usr/bin/env bash
# A book on the command line opens before the first frame: its title is the caption.
. "$(dirname "$0")/lib.sh"
program=$1
"$program" "$VD_BUILD_DIR/sample.vmb" & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
win=$(waitWindow "The Sample Book" $pid) || fail "no window captioned with the sample book's title"
"$XCLOSE" "$win"
wait $pid; code=$?
[ $code = 0 ] || fail "exit code $code"
echo "caption ok"
