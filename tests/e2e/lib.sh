# Shared helpers of the end-to-end scripts.
set -u

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -n "${DISPLAY:-}" ] || fail "no X display: run the tests through scripts/test, which starts one"

# Waits until the process's window with this exact name exists and prints its id.
waitWindow() {
  local name=$1 pid=$2 id
  for _ in $(seq 1 600); do
    id=$(xdotool search --all --pid "$pid" --name "^$name\$" 2>/dev/null | head -n1)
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
