#!/usr/bin/env bash
# Builds and runs every test: the normal build against SQLite and a throwaway
# PostgreSQL server, a clang build whose fuzzing harnesses run briefly, then
# the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The server is stopped on every exit path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)

source scripts/pg_cluster.sh
pg_dir=$(mktemp -d /tmp/brindlecot-pg-XXXXXX)
trap 'pg_cluster_stop; rm -rf "$pg_dir"' EXIT
pg_cluster_start "$pg_dir"

build() {  # <build dir> [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_suite() {  # <build dir> [cmake options...]
  build "$@"
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== tests"
run_suite build
echo "== a replicated server: a primary with a synchronous standby, failed over mid-run"
bash scripts/test-failover.sh build
# One clang build serves twice: the whole project must compile with clang, and
# its libFuzzer harnesses each run a few seconds on their seed corpus.
echo "== the whole project built with clang, with the fuzzing harnesses"
CXX=clang++ build build-clang -DBRINDLECOT_FUZZ=ON
echo "== fuzzing smoke run"
bash scripts/fuzz.sh build-clang 5
echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-san -DBRINDLECOT_SANITIZE=ON

# For the people who run it: the manual pages format cleanly, and the Debian
# package installs, imports a sample file and removes itself (needs root).
echo "== manual pages"
bash scripts/check-docs.sh
echo "== Debian package"
bash scripts/test-package.sh

# --- Windows -----------------------------------------------------------------
# The same suite built for Windows with mingw-w64 and run under wine, against
# the PostgreSQL server started above (see scripts/windows/test.sh).
echo "== tests of the Windows build under wine"
bash scripts/windows/test.sh
