#!/usr/bin/env bash
# Runs the sample files through the Linux build (build/) and the Windows build
# (build-windows/, under wine) and compares what the runs leave: the exit
# statuses, the console (the Windows console's CR LF line ends expected for
# every LF), the run log (with the start times taken out and the source path
# as typed put in the Linux form) and the stored rows. Each build runs in a
# product tree of its own, on the embedded database and, when
# BRINDLECOT_TEST_PG_* name a server (scripts/pg_cluster.sh), on PostgreSQL.
# Besides the samples, a 40p file cut short and a missing file fail in both.
# Both builds must exist (make build, make windows). Prints a line per run
# and database; exits 1 on any difference.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/env.sh
repo=$PWD
linux=$repo/build
windows=$repo/$BRINDLECOT_WINDOWS_BUILD
work=$(mktemp -d /tmp/brindlecot-compare-XXXXXX)
databases=()
cleanup() {
  for db in "${databases[@]}"; do
    PGPASSWORD=$BRINDLECOT_TEST_PG_PASSWORD psql -q -h "$BRINDLECOT_TEST_PG_HOST" -p "$BRINDLECOT_TEST_PG_PORT" \
      -U "$BRINDLECOT_TEST_PG_USER" -d postgres -c "drop database if exists $db" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Lays out a product tree with the demo master data: <root> <backend> <name>.
make_tree() {
  local root=$1 backend=$2 name=$3
  mkdir -p "$root/Files" "$root/Velquarin_php/log" "$root/work/bin" "$root/Bewegungsdaten/BDE6251"
  local admin=$linux/brindlecot-admin
  if [ "$backend" = sqlite ]; then
    "$admin" create-db "$root/Files/Velquarin.db" >/dev/null
    sqlite3 "$root/Files/Velquarin.db" <samples/demo-master-data.sql
    "$admin" set-config "$root/Files/Velquarin.Ini" LOGIN demo >/dev/null
    printf 'demo\n' | "$admin" set-config "$root/Files/Velquarin.Ini" PASS >/dev/null
    "$admin" set-config "$root/Files/Velquarin.Ini" NET8 "" >/dev/null
    return
  fi
  local server=$BRINDLECOT_TEST_PG_HOST:$BRINDLECOT_TEST_PG_PORT
  export PGPASSWORD=$BRINDLECOT_TEST_PG_PASSWORD
  psql -q -h "$BRINDLECOT_TEST_PG_HOST" -p "$BRINDLECOT_TEST_PG_PORT" -U "$BRINDLECOT_TEST_PG_USER" -d postgres \
    -c "create database $name" >/dev/null
  databases+=("$name")
  "$admin" create-db --server "$server/$name" --user "$BRINDLECOT_TEST_PG_USER" >/dev/null
  { echo "set search_path = vqsystem;"; cat samples/demo-master-data.sql; } |
    psql -q -v ON_ERROR_STOP=1 -h "$BRINDLECOT_TEST_PG_HOST" -p "$BRINDLECOT_TEST_PG_PORT" \
      -U "$BRINDLECOT_TEST_PG_USER" -d "$name" >/dev/null
  "$admin" set-config "$root/Files/Velquarin.Ini" LOGIN "$BRINDLECOT_TEST_PG_USER" >/dev/null
  printf '%s\n' "$BRINDLECOT_TEST_PG_PASSWORD" | "$admin" set-config "$root/Files/Velquarin.Ini" PASS >/dev/null
  "$admin" set-config "$root/Files/Velquarin.Ini" NET8 "$server/$name" >/dev/null
}

rows() {  # <root> <backend> <name>
  local query="select * from VQS321BEW order by BewSrc, BewUhr, BewIDN, BewTID"
  if [ "$2" = sqlite ]; then
    sqlite3 -separator '|' "$1/Files/Velquarin.db" "$query"
  else
    PGOPTIONS=-csearch_path=vqsystem psql -At -h "$BRINDLECOT_TEST_PG_HOST" -p "$BRINDLECOT_TEST_PG_PORT" \
      -U "$BRINDLECOT_TEST_PG_USER" -d "$3" -c "$query"
  fi
}

without_times() {
  sed -E 's/Start : [0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}/Start : <time>/'
}

failed=0
backends=(sqlite)
[ -n "${BRINDLECOT_TEST_PG_PORT:-}" ] && backends+=(postgres)
for backend in "${backends[@]}"; do
  for system in linux windows; do
    make_tree "$work/$system-$backend" "$backend" "bt_compare_${system}_$$"
  done
  # The samples, then two failing runs: a 40p file cut short and a missing file.
  head -c -1 samples/Bewegungsdaten.40p >"$work/Kurz.40p"
  for sample in samples/Bewegungsdaten.* "$work/Kurz.40p" "$work/Fehlt.dta"; do
    name=$(basename "$sample")
    type=${name##*.}
    for system in linux windows; do
      root=$work/$system-$backend
      [ -f "$sample" ] && cp "$sample" "$root/Bewegungsdaten/BDE6251/$name"
      status=0
      if [ $system = linux ]; then
        (cd "$root/work/bin" && "$linux/brindlecot" "../../Bewegungsdaten/BDE6251/$name" "$type" BDE6251 /D) \
          >"$work/$system.console" || status=$?
      else
        (cd "$root/work/bin" && "$repo/scripts/windows/wine-run.sh" "$windows/wine" "$BRINDLECOT_WINDOWS_DEPS/bin" \
          "$windows/brindlecot.exe" "..\\..\\Bewegungsdaten\\BDE6251\\$name" "$type" BDE6251 /D) \
          >"$work/$system.console" || status=$?
      fi
      echo "$status" >"$work/$system.status"
    done
    verdict=same
    cmp -s "$work/linux.status" "$work/windows.status" || verdict="exit status differs"
    perl -pe 's/\n/\r\n/' "$work/linux.console" | cmp -s - "$work/windows.console" || verdict="console differs"
    diff -q <(without_times <"$work/linux-$backend/Velquarin_php/log/BrindleLog.txt") \
      <(without_times <"$work/windows-$backend/Velquarin_php/log/BrindleLog.txt" |
        sed "s|\.\.\\\\\.\.\\\\Bewegungsdaten\\\\BDE6251\\\\|../../Bewegungsdaten/BDE6251/|") >/dev/null ||
      verdict="log differs"
    rows "$work/linux-$backend" "$backend" "bt_compare_linux_$$" >"$work/linux.rows"
    rows "$work/windows-$backend" "$backend" "bt_compare_windows_$$" >"$work/windows.rows"
    cmp -s "$work/linux.rows" "$work/windows.rows" || verdict="rows differ"
    echo "$backend $name: exit status $(cat "$work/linux.status"), $(wc -l <"$work/linux.console") console lines," \
      "$(wc -l <"$work/linux.rows") rows stored so far, log $(wc -c <"$work/linux-$backend/Velquarin_php/log/BrindleLog.txt") bytes: $verdict"
    [ "$verdict" = same ] || failed=1
  done
done
exit $failed
