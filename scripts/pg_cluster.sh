# A throwaway PostgreSQL cluster for the tests. Source this file, then:
#
#   pg_cluster_start <dir>   initialises a cluster in <dir>/pgdata and starts
#                            it on a free loopback port; exports
#                            BRINDLECOT_TEST_PG_HOST, BRINDLECOT_TEST_PG_PORT,
#                            BRINDLECOT_TEST_PG_USER, BRINDLECOT_TEST_PG_PASSWORD
#   pg_cluster_stop          stops the cluster that pg_cluster_start started
#                            and removes its files; safe to call more than
#                            once, and when nothing was started
#
# The server runs as the postgres user when this runs as root (the server
# refuses to run as root), else as the calling user. It listens on 127.0.0.1
# only, with password authentication, and trades durability for speed
# (fsync off): its data is thrown away with it. <dir> must exist; as root it
# is made traversable for the postgres user.

PG_CLUSTER_BIN=${PG_CLUSTER_BIN:-/usr/lib/postgresql/15/bin}
PG_CLUSTER_DATA=""
PG_CLUSTER_RUNAS=()
PG_CLUSTER_PASSWORD=""

# Runs a server program as the cluster's owner.
_pg_cluster_run() {
  "${PG_CLUSTER_RUNAS[@]}" "$@"
}

# True when something listens on TCP port $1 (IPv4 or IPv6).
_pg_cluster_port_busy() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -qE "^ *[0-9]+: [0-9A-F]+:${hex} [0-9A-F]+:[0-9A-F]+ 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Makes <dir> usable for the cluster's owner and initialises a cluster in
# <data> (inside <dir>) with the user postgres and a new password, which
# goes to PG_CLUSTER_PASSWORD. On failure it says why.
_pg_cluster_init() {
  local dir=$1 data=$2
  PG_CLUSTER_RUNAS=()
  if [ "$(id -u)" -eq 0 ]; then
    PG_CLUSTER_RUNAS=(runuser -u postgres --)
    chmod a+x "$dir" || return 1
  fi
  PG_CLUSTER_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  mkdir -p "$data" || return 1
  [ "$(id -u)" -eq 0 ] && chown postgres: "$data"
  chmod 700 "$data"
  local pwfile="$data.pw"
  ( umask 077; printf '%s\n' "$PG_CLUSTER_PASSWORD" >"$pwfile" )
  [ "$(id -u)" -eq 0 ] && chown postgres: "$pwfile"
  if ! _pg_cluster_run "$PG_CLUSTER_BIN/initdb" -D "$data" -U postgres --pwfile="$pwfile" \
      -A scram-sha-256 -E UTF8 --locale=C >"$data.initdb.log" 2>&1; then
    echo "pg_cluster: initdb failed:" >&2
    cat "$data.initdb.log" >&2
    rm -f "$pwfile"
    return 1
  fi
  rm -f "$pwfile"
}

# Starts the server of <data> on loopback port <port>, with further server
# options <options>; it trades durability for speed.
_pg_cluster_serve() {
  local data=$1 port=$2 options=${3:-}
  _pg_cluster_run "$PG_CLUSTER_BIN/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$data \
        -c fsync=off -c full_page_writes=off -c max_connections=100 $options" start >/dev/null 2>&1
}

pg_cluster_start() {
  local dir=${1:?usage: pg_cluster_start <dir>}
  if [ -n "$PG_CLUSTER_DATA" ]; then
    echo "pg_cluster: a cluster is running already in $PG_CLUSTER_DATA" >&2
    return 1
  fi
  if [ ! -x "$PG_CLUSTER_BIN/initdb" ]; then
    echo "pg_cluster: no PostgreSQL server in $PG_CLUSTER_BIN (Debian package postgresql)" >&2
    return 1
  fi
  dir=$(cd "$dir" && pwd) || return 1
  local data="$dir/pgdata"
  PG_CLUSTER_DATA=$data
  if ! _pg_cluster_init "$dir" "$data"; then
    pg_cluster_stop
    return 1
  fi

  local attempt port
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    _pg_cluster_port_busy "$port" && continue
    if _pg_cluster_serve "$data" "$port" "-c synchronous_commit=off"; then
      export BRINDLECOT_TEST_PG_HOST=127.0.0.1
      export BRINDLECOT_TEST_PG_PORT=$port
      export BRINDLECOT_TEST_PG_USER=postgres
      export BRINDLECOT_TEST_PG_PASSWORD=$PG_CLUSTER_PASSWORD
      return 0
    fi
    # A port taken between the check and the start: try another one.
    grep -q "could not bind\|Address already in use" "$data/server.log" 2>/dev/null || break
  done
  echo "pg_cluster: the server did not start:" >&2
  tail -n 20 "$data/server.log" >&2 2>/dev/null
  pg_cluster_stop
  return 1
}

pg_cluster_stop() {
  [ -n "$PG_CLUSTER_DATA" ] || return 0
  local data=$PG_CLUSTER_DATA
  if [ -f "$data/postmaster.pid" ]; then
    _pg_cluster_run "$PG_CLUSTER_BIN/pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null 2>&1 ||
      echo "pg_cluster: could not stop the server in $data" >&2
  fi
  rm -rf "$data" "$data.pw" "$data.initdb.log"
  PG_CLUSTER_DATA=""
  unset BRINDLECOT_TEST_PG_HOST BRINDLECOT_TEST_PG_PORT BRINDLECOT_TEST_PG_USER \
    BRINDLECOT_TEST_PG_PASSWORD
  return 0
}
