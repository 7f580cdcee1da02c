#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, from Debian's binaries: a temporary
# cluster listening only on a socket in a temporary folder, trusted, run by an
# unprivileged user when we are root (PostgreSQL refuses root).
#   pg_cluster.sh start STATE   makes and starts it; STATE holds its folder
#   pg_cluster.sh halt STATE    stops the server, keeping the data
#   pg_cluster.sh resume STATE  starts it again
#   pg_cluster.sh stop STATE    stops it and removes everything
# Without the binaries, "start" says so and leaves no STATE: the tests skip.
set -euo pipefail
command=${1:?usage: pg_cluster.sh start|halt|resume|stop STATE}
state=${2:?usage: pg_cluster.sh start|halt|resume|stop STATE}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1 || true)
# From "/": the unprivileged user may not enter the folder we were started in.
as_owner() {
  if [ "$(id -u)" = 0 ]; then (cd / && runuser -u vdtest -- "$@"); else "$@"; fi
}
server() {
  local dir=$1 verb=$2
  if [ "$verb" = start ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
      -o "-k $dir -c listen_addresses= -c max_connections=200" start >/dev/null
  else
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
  fi
}

case "$command" in
  start)
    rm -f "$state"
    if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
      echo "PostgreSQL's server binaries are missing (Debian package postgresql): its tests skip"
      exit 0
    fi
    if [ "$(id -u)" = 0 ] && ! id vdtest >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin vdtest
    fi
    dir=$(mktemp -d /tmp/vd-pg-XXXXXX)
    chmod 755 "$dir"
    [ "$(id -u)" = 0 ] && chown vdtest "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U vadovarede --auth=trust -E UTF8 --no-sync >"$dir/initdb.log"
    server "$dir" start
    echo "$dir" >"$state"
    echo "PostgreSQL for the tests: postgresql:///postgres?host=$dir&user=vadovarede"
    ;;
  halt | resume)
    dir=$(cat "$state")
    server "$dir" "$([ "$command" = halt ] && echo stop || echo start)"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    dir=$(cat "$state")
    server "$dir" stop || true
    rm -rf "$dir" "$state"
    ;;
  *) echo "usage: pg_cluster.sh start|halt|resume|stop STATE" >&2; exit 2 ;;
esac
