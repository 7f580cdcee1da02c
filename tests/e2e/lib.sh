# Shared helpers of the end-to-end scripts.
set -u

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -n "${DISPLAY:-}" ] || fail "no X display: run the tests through scripts/test, which starts one"

# Every script gets a program folder of its own, empty at its start: a page
# stored by one run never decides where another script's book opens, and the
# user's own folder is never touched.
XDG_DATA_HOME="${VD_BUILD_DIR:-${TMPDIR:-/tmp}}/e2e-data/$(basename "$0" .sh)"
rm -rf "$XDG_DATA_HOME"
mkdir -p "$XDG_DATA_HOME" || fail "cannot make $XDG_DATA_HOME"
export XDG_DATA_HOME
storage=$XDG_DATA_HOME/Vadovarede

# A display server under load now and then drops a new connection during its
# handshake; every X client here gets a few more tries.
retry() {
  for _ in 1 2 3 4 5; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
xdotool() { retry command xdotool "$@"; }
import() { retry command import "$@"; }
realXclose=${XCLOSE:-}
xcloseWithRetry() { retry "$realXclose" "$@"; }
XCLOSE=xcloseWithRetry

# Waits until the process's window with this exact name exists and prints its id.
waitWindow() {
  local name=$1 pid=$2 id
  for _ in $(seq 1 600); do
    id=$(command xdotool search --all --pid "$pid" --name "^$name\$" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}

# Waits until the file has a line matching the pattern.
waitLine() {
  local file=$1 pattern=$2
  for _ in $(seq 1 600); do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Starts a window manager on the display, for scripts that need one to carry out
# window requests such as full screen; prints its pid. The caller ends it.
startWindowManager() {
  openbox --sm-disable >/dev/null 2>&1 &
  local wm=$!
  for _ in $(seq 1 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { echo $wm; return 0; }
    sleep 0.05
  done
  kill $wm 2>/dev/null
  return 1
}

# ---- Screenshots of a window ----

# Saves what the window shows as a PNG.
shot() { import -window "$1" "png:$2" 2>/dev/null; }

# Pixels that differ by more than 10 % between two pictures.
diffPixels() { compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 | awk '{ printf "%d\n", $1 }'; }

# Waits until the window's picture stops changing (pages loading, leaves
# turning, the view easing) and saves it.
settledShot() {
  local win=$1 out=$2 prev=$2.prev.png
  shot "$win" "$prev"
  for _ in $(seq 1 240); do
    sleep 0.25
    shot "$win" "$out"
    [ "$(diffPixels "$prev" "$out")" = 0 ] && { rm -f "$prev"; return 0; }
    mv "$out" "$prev"
  done
  return 1
}

# A settled picture that shows the book: a loaded machine may keep the window
# on its clear colour for longer than two shots apart, which also "settles".
drawnShot() {
  local win=$1 out=$2
  for _ in $(seq 1 60); do
    settledShot "$win" "$out" || return 1
    [ "$(identify -format '%k' "$out")" -gt 10 ] && return 0
    sleep 0.5
  done
  return 1
}

# Whether two pictures show the same (at most 0.5 % of the pixels differ).
samePicture() {
  local a=$1 b=$2 n total
  n=$(diffPixels "$a" "$b")
  total=$(identify -format '%w %h' "$a" | awk '{ printf "%d\n", $1 * $2 }')
  [ "$n" -le $((total / 200)) ]
}
