#!/usr/bin/env bash
# The online account against the real book service on loopback over TLS, with
# a stand-in browser as xdg-open that fills in the service's sign-in form:
# signing in shows the account's name and its books, a book downloads and
# opens, a bookmark goes to the service and one set elsewhere comes back, and
# signing out forgets the account, its list and its bookmarks.
. "$(dirname "$0")/lib.sh"
program=$1 server=$2
work=$(mktemp -d)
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

# 3. The reader, signed out, with the service configured.
export XDG_CONFIG_HOME=$work/config PATH=$work/bin:$PATH
"$program" & pid=$!
win=$(waitWindow Vadovarede $pid) || fail "no window"
sleep 1

# 4. Sign in: the top bar's button, then the dialog's.
xdotool mousemove --window "$win" 110 29 click 1
sleep 0.5
xdotool mousemove --window "$win" 110 84 click 1
waitLine "$work/browser.html" 'Signed in' || fail "the browser did not reach the reader's listener"
for _ in $(seq 1 200); do
  grep -qa ann "$storage/settings" 2>/dev/null && [ -f "$storage/online-library" ] && break
  sleep 0.1
done
grep -qa ann "$storage/settings" || fail "the account's name was not stored"
[ -f "$storage/online-library" ] || fail "the account's books did not arrive"
shot "$win" "$work/signed-in.png"

# 5. The book downloads (high resolution) and opens.
xdotool mousemove --window "$win" 60 150 click 1
sleep 0.5
xdotool mousemove --window "$win" 322 128 click 1
for _ in $(seq 1 300); do [ -f "$storage/books/Sample.vmb" ] && break; sleep 0.1; done
[ -f "$storage/books/Sample.vmb" ] || fail "the book was not downloaded"
[ -e "$storage/books/download-in-progress" ] && fail "the download left its temporary file"
sleep 1
xdotool mousemove --window "$win" 60 150 click 1
waitWindow "The Sample Book" $pid >/dev/null || fail "the downloaded book did not open"

# 6. A bookmark set here reaches the service; one set elsewhere comes back.
token=$(strings -n 20 "$storage/settings" | tail -n1)
sleep 1  # the reading screen slides in
xdotool mousemove --window "$win" 107 205 click 1
for _ in $(seq 1 100); do
  marks=$(curl -s --cacert "$ca" -b "access_token=$token" "${endpoint}bookmarks/Sample")
  [ "$marks" = "[-1,0,-1]" ] && break
  sleep 0.1
done
[ "$marks" = "[-1,0,-1]" ] || fail "the bookmark did not reach the service: $marks"
curl -s --cacert "$ca" -b "access_token=$token" --data '{"bookmarkIndex":2,"pageIndex":0}' \
  "${endpoint}bookmarks/Sample" >/dev/null
xdotool mousemove --window "$win" 60 19 click 1
sleep 1
xdotool mousemove --window "$win" 60 150 click 1
waitWindow "The Sample Book" $pid >/dev/null || fail "the book did not open again"
sleep 1
for _ in $(seq 1 100); do
  row=$(sqlite3 "$storage/bookmarksdb" "select bookmark0, bookmark1, bookmark2 from bookmarks where name = 'Sample';" 2>/dev/null)
  [ "$row" = "-1|0|0" ] && break
  sleep 0.1
done
[ "$row" = "-1|0|0" ] || fail "the service's bookmark did not arrive: $row"

# 7. Sign out: the name, the list and the bookmarks are gone.
sleep 1  # the reading screen slides in
xdotool mousemove --window "$win" 60 19 click 1
sleep 1
xdotool mousemove --window "$win" 110 29 click 1
sleep 0.5
xdotool mousemove --window "$win" 110 84 click 1
for _ in $(seq 1 100); do [ -f "$storage/online-library" ] || break; sleep 0.1; done
[ -f "$storage/online-library" ] && fail "the account's list outlived the sign-out"
grep -qa ann "$storage/settings" && fail "the account outlived the sign-out"
"$XCLOSE" "$win"
wait $pid; code=$?
pid=
[ $code = 0 ] || fail "exit code $code"
echo "online account ok"
