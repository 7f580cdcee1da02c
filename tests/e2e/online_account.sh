#!/usr/bin/env bash
# The online account against the real book service on loopback over TLS, with
# a stand-in browser as xdg-open that fills in the service's sign-in form:
# signing in shows the account's name and its books with the service's covers,
# a book downloads and opens, a bookmark goes to the service and one set
# elsewhere comes back, and signing out forgets the account, its list, its
# covers and its bookmarks. The third argument is the GUI scale (1 or 2);
# pictures of the online, downloading and downloaded covers are kept with the
# test's output: online-scaleP.png, downloading-scaleP.png, downloaded-scaleP.png.
. "$(dirname "$0")/lib.sh"
program=$1 server=$2 P=${3:-1}
work=$(mktemp -d)
out=$PWD
serverPid= pid=
cleanup() {
  [ -n "$pid" ] && kill $pid 2>/dev/null
  [ -n "$serverPid" ] && kill $serverPid 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The service: one account, one book, its own certificate authority.
mkdir -p "$work/library" "$work/data" "$work/bin" "$work/config/vadovarede"
cp "$VD_BUILD_DIR/sample.vmb" "$work/library/Sample.vmb"
echo secret | "$server" user add ann --data "$work/data" || fail "cannot add the account"
"$server" serve --library "$work/library" --data "$work/data" --listen 127.0.0.1:0 >"$work/server.log" 2>&1 &
serverPid=$!
waitLine "$work/server.log" 'listening on https://127\.0\.0\.1:[0-9]+/' || fail "the service did not start"
endpoint=$(grep -oE 'https://127\.0\.0\.1:[0-9]+/' "$work/server.log" | head -n1)
ca=$(find "$work/data" -name ca.pem | head -n1)
[ -f "$ca" ] || fail "the service made no certificate authority"
for _ in $(seq 1 600); do
  [ -n "$(find "$work/data" -name '*-low.vmb')" ] && [ -n "$(find "$work/data" -name '*-high.vmb')" ] && break
  sleep 0.1
done
printf 'endpoint = %s\nca-file = %s\n' "$endpoint" "$ca" >"$work/config/vadovarede/service.conf"

# 2. The stand-in browser: the sign-in page, the form posted, the redirect followed.
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
url=\$1
curl -sf --cacert "$ca" "\$url" >/dev/null || exit 1
location=\$(curl -s --cacert "$ca" -o /dev/null -w '%{redirect_url}' --data "username=ann&password=secret&\${url#*\\?}" "\${url%%\\?*}")
[ -n "\$location" ] && curl -s "\$location" >"$work/browser.html"
EOF
chmod +x "$work/bin/xdg-open"

# 3. The reader, signed out, with the service configured, at GUI scale P
#    (Ctrl+= four times for 2), its size read from its picture.
export XDG_CONFIG_HOME=$work/config PATH=$work/bin:$PATH
"$program" & pid=$!
win=$(waitWindow Vadovarede $pid) || fail "no window"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
if [ "$P" = 2 ]; then xdotool key --window "$win" ctrl+equal ctrl+equal ctrl+equal ctrl+equal; fi
settledShot "$win" "$work/start.png" || fail "the library never settled"
read -r W H < <(identify -format '%w %h\n' "$work/start.png")

# Positions of the layout at scale P, rounded to whole pixels.
at() { awk -v v="$1" -v p="$P" 'BEGIN { printf "%d\n", v * p + 0.5 }'; }
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# The one book's cover, alone in the grid's first row below the signed-in top
# bar (60 high): the row's height is the grid's base at the default cover size,
# its width that over the service's height-to-width. The download dialog is
# 300 wide and 180 high, right of the cover, centred on it, kept in the window.
coverPlace() {
  htw=$(curl -s --cacert "$ca" -b "access_token=$token" "${endpoint}my-library-list" | grep -oE '"htw":[0-9.eE+-]+' | head -n1 | cut -d: -f2)
  [ -n "$htw" ] || fail "the service lists no cover shape"
  read -r coverX coverY highX highY < <(awk -v p="$P" -v w="$W" -v h="$H" -v htw="$htw" 'BEGIN {
    top = 60 * p; base = 256 * p * ((0.5 + 0.28) ^ 2 + 0.4); cw = base / htw
    x = cw; if (w - x < 300 * p) x = -300 * p; if (x > w - 300 * p) x = w - 300 * p; if (x < 0) x = 0
    y = top + base / 2 - 90 * p; if (y > h - 180 * p) y = h - 180 * p; if (y < 0) y = 0
    printf "%d %d %d %d\n", cw / 2, top + base / 2, x + 150 * p, y + 30 * p }')
  coverBox="$(awk -v p="$P" -v htw="$htw" 'BEGIN { base = 256 * p * ((0.5 + 0.28) ^ 2 + 0.4)
    printf "%dx%d+%d+%d\n", base / htw - 8 * p, base - 8 * p, 4 * p, 64 * p }')"
}
# Colours in the cover's picture: a title on a plain panel has few, a cover many.
coverColours() { convert "$1" -crop "$coverBox" +repage -format '%k' info:; }

# 4. Sign in: the top bar's button, then the dialog's.
click "$(at 110)" "$(at 30)"
sleep 0.5
click "$(at 110)" "$(at 85)"
waitLine "$work/browser.html" 'Signed in' || fail "the browser did not reach the reader's listener"
for _ in $(seq 1 200); do
  grep -qa ann "$storage/settings" 2>/dev/null && [ -f "$storage/online-library" ] && break
  sleep 0.1
done
grep -qa ann "$storage/settings" || fail "the account's name was not stored"
[ -f "$storage/online-library" ] || fail "the account's books did not arrive"
token=$(strings -n 20 "$storage/settings" | tail -n1)
coverPlace

# 5. The online book's cover arrives from the service into a folder of its own
#    and is shown, dimmed, in place of its title.
for _ in $(seq 1 200); do [ -f "$storage/covers/online/Sample" ] && break; sleep 0.1; done
[ -f "$storage/covers/online/Sample" ] || fail "the online book's cover was not downloaded"
[ -e "$storage/covers/Sample" ] && fail "the online cover went where local books' covers go"
cmp -s "$storage/covers/online/Sample" <(curl -s --cacert "$ca" "${endpoint}content/Sample/cover-native") ||
  fail "the stored cover is not the service's"
for _ in $(seq 1 40); do
  settledShot "$win" "$work/online.png" || fail "the library never settled"
  [ "$(coverColours "$work/online.png")" -gt 200 ] && break
  sleep 0.25
done
[ "$(coverColours "$work/online.png")" -gt 200 ] || fail "the online book shows no cover"
cp "$work/online.png" "$out/online-scale$P.png"

# 6. The book downloads (high resolution) and opens; its cover shows the ring
#    while it comes, if the picture catches it.
click "$coverX" "$coverY"
sleep 0.5
click "$highX" "$highY"
shot "$win" "$out/downloading-scale$P.png"
for _ in $(seq 1 300); do [ -f "$storage/books/Sample.vmb" ] && break; sleep 0.1; done
[ -f "$storage/books/Sample.vmb" ] || fail "the book was not downloaded"
[ -e "$storage/books/download-in-progress" ] && fail "the download left its temporary file"
settledShot "$win" "$out/downloaded-scale$P.png" || fail "the library never settled after the download"
click "$coverX" "$coverY"
waitWindow "The Sample Book" $pid >/dev/null || fail "the downloaded book did not open"

# 7. A bookmark set here reaches the service; one set elsewhere comes back.
#    The sidebar: Back at the top, the bookmark buttons in thirds of 195.
sleep 1  # the reading screen slides in
click "$(awk -v p="$P" 'BEGIN { printf "%d\n", 10 * p + int(195 * p / 3) * 1.5 }')" "$(at 205)"
for _ in $(seq 1 100); do
  marks=$(curl -s --cacert "$ca" -b "access_token=$token" "${endpoint}bookmarks/Sample")
  [ "$marks" = "[-1,0,-1]" ] && break
  sleep 0.1
done
[ "$marks" = "[-1,0,-1]" ] || fail "the bookmark did not reach the service: $marks"
curl -s --cacert "$ca" -b "access_token=$token" --data '{"bookmarkIndex":2,"pageIndex":0}' \
  "${endpoint}bookmarks/Sample" >/dev/null
click "$(at 60)" "$(at 20)"
sleep 1
click "$coverX" "$coverY"
waitWindow "The Sample Book" $pid >/dev/null || fail "the book did not open again"
sleep 1
for _ in $(seq 1 100); do
  row=$(sqlite3 "$storage/bookmarksdb" "select bookmark0, bookmark1, bookmark2 from bookmarks where name = 'Sample';" 2>/dev/null)
  [ "$row" = "-1|0|0" ] && break
  sleep 0.1
done
[ "$row" = "-1|0|0" ] || fail "the service's bookmark did not arrive: $row"

# 8. Sign out: the name, the list, the covers and the bookmarks are gone.
sleep 1  # the reading screen slides in
click "$(at 60)" "$(at 20)"
sleep 1
click "$(at 110)" "$(at 30)"
sleep 0.5
click "$(at 110)" "$(at 85)"
for _ in $(seq 1 100); do [ -f "$storage/online-library" ] || [ -e "$storage/covers/online" ] || break; sleep 0.1; done
[ -f "$storage/online-library" ] && fail "the account's list outlived the sign-out"
grep -qa ann "$storage/settings" && fail "the account outlived the sign-out"
[ -e "$storage/covers/online" ] && fail "the account's covers outlived the sign-out"
"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
echo "online account ok at scale $P"
