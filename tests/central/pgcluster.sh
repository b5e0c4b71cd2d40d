#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests of several desks.
#   pgcluster.sh start DIR   initdb into DIR/data as an unprivileged user (the server refuses
#                            root), a Unix socket in DIR and a free loopback port; writes the
#                            superuser's connection string to DIR/conninfo and the desks' host
#                            part (TCP, password logins) to DIR/hostinfo. A cluster there already
#                            is started again on its port.
#   pgcluster.sh stop DIR    stops it (fast shutdown: sessions are ended, as by a server restart).
# Exits 3 when Debian's server binaries are not installed.
set -euo pipefail
cmd=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$bin" ] && [ -x "$bin/initdb" ] || exit 3

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    local user=postgres
    id "$user" >/dev/null 2>&1 || user=nobody
    setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- "$@"
  else
    "$@"
  fi
}

case $cmd in
start)
  mkdir -p "$dir"
  if [ ! -d "$dir/data" ]; then
    if [ "$(id -u)" = 0 ]; then
      user=postgres
      id "$user" >/dev/null 2>&1 || user=nobody
      chown "$user" "$dir"
      chmod o+x "$(dirname "$dir")" # the server's user reaches its folder through the caller's
    fi
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    echo "$port" >"$dir/port"
    as_owner "$bin/initdb" -D "$dir/data" -U tessaro_admin --auth-local=trust --auth-host=scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    printf 'host=%s port=%s user=tessaro_admin dbname=postgres\n' "$dir" "$port" >"$dir/conninfo"
    printf 'host=127.0.0.1 port=%s\n' "$port" >"$dir/hostinfo"
  fi
  port=$(cat "$dir/port")
  as_owner "$bin/pg_ctl" start -w -t 30 -D "$dir/data" -l "$dir/server.log" \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='$dir' -c fsync=off \
        -c synchronous_commit=off -c full_page_writes=off -c max_connections=300 -c shared_buffers=64MB" \
    >/dev/null || { tail -n 20 "$dir/server.log" >&2; exit 1; }
  ;;
stop)
  [ -d "$dir/data" ] || exit 0
  as_owner "$bin/pg_ctl" stop -w -t 30 -m fast -D "$dir/data" >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: pgcluster.sh start|stop DIR" >&2
  exit 2
  ;;
esac
