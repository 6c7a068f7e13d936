#!/usr/bin/env bash
# The failover tests: starts a primary with a synchronous hot standby
# (pg_replica.sh) and runs the tests of a replicated server on it, in their
# order, through the real binaries of <build dir> (default: build, which must
# be built). Both servers are stopped on every exit path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
source scripts/pg_replica.sh
dir=$(mktemp -d /tmp/brindlecot-replica-XXXXXX)
tests=""
trap 'pg_replica_stop; rm -rf "$dir"' EXIT
# Interrupted: the tests end first, then the servers (the EXIT trap).
trap '[ -z "$tests" ] || kill "$tests" 2>/dev/null || true; exit 130' INT TERM
pg_replica_start "$dir"
cd "$build"
BRINDLECOT_BUILD_DIR=$build "$build/src/readers/failover_test" &
tests=$!
wait "$tests"
