#!/usr/bin/env bash
# Builds the Windows version (build.sh) and its test programs, runs the whole
# test suite under wine, then compares the sample runs with the Linux build's
# when build/ has one (compare-samples.sh). The PostgreSQL cases use the
# server named by BRINDLECOT_TEST_PG_* when the caller started one
# (scripts/test.sh does), else a throwaway server of their own
# (scripts/pg_cluster.sh). One wineserver serves the whole run and is stopped
# on every exit path.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BRINDLECOT_WINDOWS_BUILD:-build-windows}

cleanup() {
  if [ -f "$build/wine/system.reg" ]; then
    WINEPREFIX=$PWD/$build/wine wineserver -k 2>/dev/null || true
  fi
  if [ -n "${pg_dir:-}" ]; then
    pg_cluster_stop
    rm -rf "$pg_dir"
  fi
}
trap cleanup EXIT

pg_dir=""
if [ "${BRINDLECOT_WINDOWS_POSTGRES:-ON}" != OFF ] && [ -z "${BRINDLECOT_TEST_PG_PORT:-}" ]; then
  source scripts/pg_cluster.sh
  pg_dir=$(mktemp -d /tmp/brindlecot-pg-XXXXXX)
  pg_cluster_start "$pg_dir"
fi

bash scripts/windows/build.sh "$@"
cmake --build "$build" -j "$(nproc)" --target tests
source scripts/windows/env.sh  # after the packages are in: the libraries' folder names their versions
# A server for the whole run, detached from ctest's output.
WINEPREFIX=$PWD/$build/wine wineserver -k 2>/dev/null || true
scripts/windows/wine-run.sh --start "$PWD/$build/wine" "$BRINDLECOT_WINDOWS_DEPS/bin"
# Under load wine now and then fails to start a process at all ("error 1359")
# before any of the tool's code runs; a test that fails is run once more, so
# such a start does not fail the suite, while a real failure fails twice.
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2)

# With the Linux build there (scripts/test.sh makes it first): the samples
# give the same exit statuses, console, log and rows on both builds.
if [ -x build/brindlecot ] && [ -x build/brindlecot-admin ]; then
  echo "== the samples on the Linux and the Windows build"
  bash scripts/windows/compare-samples.sh
fi
