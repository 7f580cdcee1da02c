#!/usr/bin/env bash
# The book service under load, on loopback only: a library of the 30-page
# archive of 1622 x 2880 JPEGs (made as bench/pack_bench.sh makes it) and a
# 300 MB container; the time the service takes to pack them, then 50 clients
# mixing list, bookmark and cover requests for 30 s, then 10 parallel
# downloads of the 300 MB book. Prints the figures and the service's peak
# resident memory. With --postgresql the service keeps its accounts and
# bookmarks in a PostgreSQL server of the benchmark's own (as the tests start
# it) instead of SQLite.
# Usage: bench/server_load.sh [--postgresql] [work folder]  (run scripts/build first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
store=()
if [ "${1:-}" = --postgresql ]; then
  shift
  state=$(mktemp)
  "$root/tests/server/pg_cluster.sh" start "$state" >/dev/null
  [ -s "$state" ] || { echo "PostgreSQL's server binaries are missing" >&2; exit 1; }
  store=(--database "postgresql:///postgres?host=$(cat "$state")&user=vadovarede")
fi
work=${1:-$(mktemp -d)}
mkdir -p "$work/library" "$work/data"

# 1. The library.
if [ ! -f "$work/library/Pages.cbz" ]; then
  mkdir -p "$work/pages"
  for k in 0 1 2; do convert -seed $((k + 1)) -size 1622x2880 plasma:fractal -blur 0x1 "$work/base$k.miff"; done
  for i in $(seq 1 30); do
    convert "$work/base$((i % 3)).miff" -roll +$((i * 37))+$((i * 53)) -seed "$i" -attenuate 0.4 \
      +noise Gaussian -sampling-factor 4:2:0 -quality 88 "$work/pages/page$i.jpg"
  done
  (cd "$work/pages" && python3 -c 'import os, zipfile
with zipfile.ZipFile("../library/Pages.cbz", "w", zipfile.ZIP_STORED) as z:
    [z.write(n) for n in sorted(os.listdir("."))]')
fi
[ -f "$work/library/Big.vmb" ] || "$root/build/server_load" make-big "$work/library/Big.vmb" 300

# 2. The service, an account and a token.
echo secret | "$root/build/vadovarede-server" user add bench --data "$work/data" "${store[@]}" 2>/dev/null || true
"$root/build/vadovarede-server" serve --library "$work/library" --data "$work/data" --listen 127.0.0.1:0 \
  "${store[@]}" >"$work/serve.out" 2>"$work/serve.err" &
pid=$!
trap 'kill $pid 2>/dev/null || true; [ -z "${state:-}" ] || "$root/tests/server/pg_cluster.sh" stop "$state"' EXIT
until grep -q listening "$work/serve.out"; do sleep 0.2; done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$work/serve.out")
ca="$work/data/tls/ca.pem"
url="https://127.0.0.1:$port"
code=$(curl -s --cacert "$ca" -o /dev/null -w '%{redirect_url}' \
  -d 'username=bench&password=secret&redirect_uri=http://127.0.0.1:8001/&state=b' "$url/o/oauth2/v2/auth" |
  sed 's/.*code=\([^&]*\).*/\1/')
token=$(curl -s --cacert "$ca" -d "{\"Port\":8001,\"Code\":\"$code\"}" "$url/signin-google-code-desktop" |
  sed 's/.*"accessToken":"\([^"]*\)".*/\1/')

# 3. Packing: until both books are listed.
start=$(date +%s.%N)
until [ "$(curl -s --cacert "$ca" -b "access_token=$token" "$url/my-library-list" | grep -o '"name"' | wc -l)" = 2 ]; do
  sleep 1
done
echo "packing both books, high and low: $(echo "$(date +%s.%N) - $start" | bc) s (already packed ones count 0)"
curl -s --cacert "$ca" -b "access_token=$token" "$url/my-library-list"; echo

# 4. Load, then the service's peak memory while answering (packing's peak, the
#    encoder's working memory, is cleared first: "5" resets VmHWM).
peak() { awk '/VmHWM/ { printf "%.0f MiB", $2 / 1024 }' /proc/$pid/status; }
echo "service peak resident memory so far (packing included): $(peak)"
echo 5 > /proc/$pid/clear_refs
"$root/build/server_load" load "$port" "$ca" "$token" Pages Big 50 30 10
echo "service peak resident memory while answering and sending: $(peak)"
kill -TERM $pid
wait $pid || true
