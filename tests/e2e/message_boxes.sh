#!/usr/bin/env bash
# Message boxes never hold up the exit and go with the program: a box open at
# start-up (a file that is no book) is a process of its own titled with the
# program's name; SIGTERM, or closing the window, while it is open saves and
# exits 0 at once and takes the box away; a killed program leaves no box
# behind. A stand-in box on PATH records its process and arguments.
. "$(dirname "$0")/lib.sh"
program=$1
tmp=$(mktemp -d) || fail "no temporary folder"
pid=
trap 'kill -9 $pid 2>/dev/null; [ -s "$tmp/box" ] && kill -9 "$(cut -d" " -f1 "$tmp/box")" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/zenity" <<SCRIPT
#!/bin/sh
echo "\$\$ \$*" > "$tmp/box.new" && mv "$tmp/box.new" "$tmp/box"
exec sleep 60
SCRIPT
chmod +x "$tmp/bin/zenity"
export PATH="$tmp/bin:$PATH"
echo "not a book" > "$tmp/notes.txt"

gone() { local state; state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null); [ -z "$state" ] || [ "$state" = Z ]; }
# Starts the program on the file and waits for its box; sets pid and box.
startWithBox() {
  rm -f "$tmp/box"
  "$program" "$tmp/notes.txt" & pid=$!
  waitLine "$tmp/box" 'Unsupported file type' || fail "no message box"
  box=$(cut -d" " -f1 "$tmp/box")
  grep -q -- '--title=Vadovarede' "$tmp/box" || fail "the box is not titled: $(cat "$tmp/box")"
}
# Waits at most ten seconds for the program to end; prints its exit code.
endsSoon() {
  for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "$1: the program is still running"
  wait $pid
}
boxGone() { for _ in $(seq 1 50); do gone "$box" && return 0; sleep 0.1; done; fail "$1: the box is still there"; }

# 1. SIGTERM while the box is open.
startWithBox
kill -TERM $pid
endsSoon "SIGTERM"; code=$?
[ $code = 0 ] || fail "SIGTERM: exit code $code"
boxGone "SIGTERM"
[ -s "$storage/settings" ] || fail "SIGTERM: the settings were not saved"

# 2. The window closed while the box is open.
startWithBox
win=$(waitWindow Vadovarede $pid) || fail "no window"
"$XCLOSE" "$win"
endsSoon "close"; code=$?
[ $code = 0 ] || fail "close: exit code $code"
boxGone "close"

# 3. The program killed while the box is open.
startWithBox
kill -KILL $pid
wait $pid 2>/dev/null
boxGone "kill"
echo "message boxes close with the program"
