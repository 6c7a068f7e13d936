# A replicated PostgreSQL for the failover tests: a primary and a synchronous
# hot standby on 127.0.0.1, built with the server's own tools. Source this
# file (it sources pg_cluster.sh beside it), then:
#
#   pg_replica_start <dir>   initialises the primary in <dir>/primary, makes
#                            the standby from it with pg_basebackup -R in
#                            <dir>/standby, starts both on free loopback ports
#                            and waits until the standby replicates
#                            synchronously; exports BRINDLECOT_TEST_PG_HOST,
#                            _PORT, _USER and _PASSWORD (the primary) and
#                            BRINDLECOT_TEST_PG_STANDBY_PORT,
#                            BRINDLECOT_TEST_PG_PRIMARY_DATA and
#                            BRINDLECOT_TEST_PG_STANDBY_DATA
#   pg_replica_stop          stops whichever of the two still runs (also one
#                            that a test stopped or killed) and removes their
#                            files; safe to call more than once
#
# The primary commits only once the standby has the commit on disk
# (synchronous_standby_names '*', synchronous_commit on). These two settings
# are given on the primary's command line, not in its configuration files,
# so that the standby, a copy of the primary's files, does not take them
# over: promoted, it has no standby to wait for. Like pg_cluster.sh, both
# trade durability for speed (fsync off): a killed server process loses
# nothing, a crash of the machine would.

source "$(dirname "${BASH_SOURCE[0]}")/pg_cluster.sh"

PG_REPLICA_DIR=""

# A loopback port that nothing listens on (not checked again at the start).
_pg_replica_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    _pg_cluster_port_busy "$port" || { echo "$port"; return; }
  done
}

# Starts the server in data directory $1 on a free port with the further
# options $2, and prints the port.
_pg_replica_serve() {
  local port
  port=$(_pg_replica_free_port)
  if _pg_cluster_serve "$1" "$port" "${2:-}"; then
    echo "$port"
    return 0
  fi
  echo "pg_replica: the server in $1 did not start:" >&2
  tail -n 20 "$1/server.log" >&2 2>/dev/null
  return 1
}

# The answer of the server at port $1 to the statement $2, as its superuser.
_pg_replica_sql() {
  PGPASSWORD=$PG_CLUSTER_PASSWORD "$PG_CLUSTER_BIN/psql" -X -q -A -t -h 127.0.0.1 -p "$1" \
    -U postgres -d postgres -c "$2"
}

pg_replica_start() {
  local dir=${1:?usage: pg_replica_start <dir>}
  if [ -n "$PG_REPLICA_DIR" ]; then
    echo "pg_replica: a pair is running already in $PG_REPLICA_DIR" >&2
    return 1
  fi
  dir=$(cd "$dir" && pwd) || return 1
  PG_REPLICA_DIR=$dir
  local primary="$dir/primary" standby="$dir/standby" primary_port standby_port
  _pg_cluster_init "$dir" "$primary" || { pg_replica_stop; return 1; }
  primary_port=$(_pg_replica_serve "$primary" "-c synchronous_standby_names=* -c synchronous_commit=on") ||
    { pg_replica_stop; return 1; }

  # The standby: a copy of the primary that streams from it (-R writes
  # standby.signal and the primary's address into the copy).
  mkdir -p "$standby" && chmod 700 "$standby" || { pg_replica_stop; return 1; }
  [ "$(id -u)" -eq 0 ] && chown postgres: "$standby"
  if ! _pg_cluster_run env PGPASSWORD="$PG_CLUSTER_PASSWORD" "$PG_CLUSTER_BIN/pg_basebackup" -h 127.0.0.1 \
      -p "$primary_port" -U postgres -D "$standby" -R -X stream >"$dir/basebackup.log" 2>&1; then
    echo "pg_replica: pg_basebackup failed:" >&2
    cat "$dir/basebackup.log" >&2
    pg_replica_stop
    return 1
  fi
  standby_port=$(_pg_replica_serve "$standby") || { pg_replica_stop; return 1; }

  local attempt
  for attempt in $(seq 1 300); do
    if [ "$(_pg_replica_sql "$primary_port" "select sync_state from pg_stat_replication" 2>/dev/null)" = sync ]; then
      export BRINDLECOT_TEST_PG_HOST=127.0.0.1
      export BRINDLECOT_TEST_PG_PORT=$primary_port
      export BRINDLECOT_TEST_PG_USER=postgres
      export BRINDLECOT_TEST_PG_PASSWORD=$PG_CLUSTER_PASSWORD
      export BRINDLECOT_TEST_PG_STANDBY_PORT=$standby_port
      export BRINDLECOT_TEST_PG_PRIMARY_DATA=$primary
      export BRINDLECOT_TEST_PG_STANDBY_DATA=$standby
      return 0
    fi
    sleep 0.1
  done
  echo "pg_replica: the standby does not replicate synchronously" >&2
  pg_replica_stop
  return 1
}

pg_replica_stop() {
  [ -n "$PG_REPLICA_DIR" ] || return 0
  # Written to hold under set -e, as the EXIT trap of a script runs it.
  local data pid
  for data in "$PG_REPLICA_DIR/primary" "$PG_REPLICA_DIR/standby"; do
    pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null || true)
    # A server that a test killed is gone (or a zombie not yet reaped); one
    # that it stopped takes no stop request until it goes on.
    [ -n "$pid" ] || continue
    case "$(ps -o stat= -p "$pid" 2>/dev/null || true)" in "" | Z*) continue ;; esac
    kill -CONT "$pid" 2>/dev/null || true
    if ! _pg_cluster_run "$PG_CLUSTER_BIN/pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null 2>&1; then
      echo "pg_replica: could not stop the server in $data" >&2
    fi
  done
  rm -rf "$PG_REPLICA_DIR/primary" "$PG_REPLICA_DIR/standby" "$PG_REPLICA_DIR/primary.pw" \
    "$PG_REPLICA_DIR/primary.initdb.log" "$PG_REPLICA_DIR/basebackup.log"
  PG_REPLICA_DIR=""
  unset BRINDLECOT_TEST_PG_HOST BRINDLECOT_TEST_PG_PORT BRINDLECOT_TEST_PG_USER \
    BRINDLECOT_TEST_PG_PASSWORD BRINDLECOT_TEST_PG_STANDBY_PORT BRINDLECOT_TEST_PG_PRIMARY_DATA \
    BRINDLECOT_TEST_PG_STANDBY_DATA
  return 0
}
