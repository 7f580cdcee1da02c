#!/usr/bin/env bash
# A book that takes seconds to open (a PDF of 100,000 pages, every one of them
# measured) opens while the window keeps answering: it is still the library's
# window when a close request comes, which is served within a second (the
# settings are saved: the program's folder holds no "settings" before its
# exit) and ends the program with code 0; left alone, the book opens and its
# name becomes the caption.
. "$(dirname "$0")/lib.sh"
program=$1
pages=${2:-100000}
tmp=$(mktemp -d) || fail "no temporary folder"
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT

# 1. The document: one shared empty content stream, one page object a page.
python3 - "$tmp/many.pdf" "$pages" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
out = bytearray(b"%PDF-1.4\n")
offsets = {}
def obj(number, body):
    offsets[number] = len(out)
    out.extend(b"%d 0 obj\n" % number + body + b"\nendobj\n")
obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(count))
obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (count, kids))
obj(3, b"<< /Length 0 >>\nstream\n\nendstream")
for i in range(count):
    obj(4 + i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>")
xref = len(out)
total = 4 + count
out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % total)
for n in range(1, total):
    out.extend(b"%010d 00000 n \n" % offsets[n])
out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (total, xref))
open(path, "wb").write(out)
PY
[ -s "$tmp/many.pdf" ] || fail "the document was not made"

# 2. Closed while the book opens.
"$program" "$tmp/many.pdf" & pid=$!
win=$(waitWindow Vadovarede $pid) || fail "no window captioned Vadovarede"
sleep 0.3
command xdotool search --all --pid $pid --name '^many$' >/dev/null 2>&1 &&
  fail "the book opened before the close request: it cannot show whether the window answers"
[ -e "$storage/settings" ] && fail "the settings were saved before the close request"
asked=$(date +%s%N)
"$XCLOSE" "$win"
# The sanitizer build's leak check makes the exit itself slow: the save says
# when the request was served.
for _ in $(seq 1 2000); do
  [ -e "$storage/settings" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
done
ms=$((($(date +%s%N) - asked) / 1000000))
wait $pid; code=$?
pid=
[ -e "$storage/settings" ] || fail "no settings saved at the exit"
[ $ms -le 1000 ] || fail "the close request was served after $ms ms, not within a second, while the book opened"
[ $code = 0 ] || fail "exit code $code after a close while the book opened"
echo "closed ${ms} ms after the request, while the book opened"

# 3. Left alone, the book opens.
"$program" "$tmp/many.pdf" & pid=$!
waitWindow Vadovarede $pid >/dev/null || fail "no window captioned Vadovarede"
for _ in $(seq 1 1200); do
  win=$(command xdotool search --all --pid $pid --name '^many$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || fail "the book did not open within a minute"
"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code after the book opened"
echo "slow open ok"
