#!/usr/bin/env bash
# The test command: every check, through the same entry points the README
# gives a user (make, make package, make windows-test, ...), against one
# throwaway PostgreSQL server that is stopped on every exit path:
#   - the tests of the normal build (SQLite and the server),
#   - one clang build with AddressSanitizer and UndefinedBehaviorSanitizer:
#     the tests again, and the libFuzzer harnesses a few seconds each,
#   - the manual pages, the Debian package, the demo,
#   - the Windows build's tests under wine and its zip. On a machine without
#     the Windows libraries yet, `make windows-test` builds them first, as it
#     does for a user.
# Each stage prints its own output under "== <stage>"; the command ends with
# the time of every stage and one line that says what passed (or which stage
# failed).
set -euo pipefail
cd "$(dirname "$0")/.."
passed=()
times=()
started=$SECONDS
# cpu: the processor time of every process this shell has waited for, in
# seconds (both cores count); on a busy machine it says more than the time
# taken. `times` runs in this shell itself, never in a subshell.
cpu_file=$(mktemp /tmp/brindlecot-times-XXXXXX)
trap 'rm -f "$cpu_file"' EXIT
cpu=0
read_cpu() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { split($1 " " $2, t, /[ms ]+/); printf "%d", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$cpu_file")
}
# Runs one stage: stage "<what it checks>" <command...>
stage() {
  local what=$1 start=$SECONDS before status=0
  shift
  echo "== $what"
  read_cpu
  before=$cpu
  "$@" || status=$?
  read_cpu
  times+=("$(printf '%5ds %6ds  %s' $((SECONDS - start)) $((cpu - before)) "$what")")
  if [ "$status" -ne 0 ]; then
    summary
    echo "test.sh: FAILED: $what (exit status $status); passed before it: $(passed_list)"
    exit 1
  fi
  passed+=("$what")
}
# The demo runs to its end; its output goes to build/demo.log.
demo() {
  bash scripts/demo.sh >build/demo.log 2>&1 || { tail -n 40 build/demo.log; return 1; }
  echo "demo: $(grep -c '^exit status:' build/demo.log) imports shown, output in build/demo.log"
}
# The zip that `make windows-dist` makes holds what its README.txt promises.
windows_zip() {
  make windows-dist || return 1
  local zip=build-windows/brindlecot-windows-x86_64.zip listing missing=()
  listing=$(unzip -Z1 "$zip") || return 1
  for file in brindlecot.exe brindlecot-admin.exe brindlecot_pg.dll libpq.dll sqlite3.exe README.txt schema/sqlite.sql \
              schema/postgres.sql demo-master-data.sql samples/Bewegungsdaten.dta; do
    grep -qx "brindlecot/$file" <<<"$listing" || missing+=("$file")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "the zip lacks ${missing[*]}"; return 1; }
  echo "zip: $(wc -l <<<"$listing") files, $(stat -c %s "$zip") bytes"
}
passed_list() {
  local list
  list=$(printf '%s; ' "${passed[@]}")
  echo "${list%; }"
}
summary() {
  echo "== stage times (total $((SECONDS - started))s): elapsed, processor"
  printf '%s\n' "${times[@]}"
}

stage "setup" bash scripts/setup-deps.sh

source scripts/pg_cluster.sh
pg_dir=$(mktemp -d /tmp/brindlecot-pg-XXXXXX)
trap 'pg_cluster_stop; rm -rf "$pg_dir" "$cpu_file"' EXIT
pg_cluster_start "$pg_dir"

stage "tests (SQLite, PostgreSQL)" make test
stage "a replicated server: a primary with a synchronous standby, failed over mid-run" make failover-test
stage "clang build with the sanitizers: tests" make sanitize-test
stage "fuzzing harnesses (5 s each)" make fuzz
stage "manual pages and README" bash scripts/check-docs.sh
stage "Debian package" bash scripts/test-package.sh
stage "demo" demo
stage "Windows build: tests under wine, samples" make windows-test
stage "Windows zip" windows_zip

summary
echo "test.sh: PASSED in $((SECONDS - started))s: $(passed_list)"
