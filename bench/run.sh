#!/usr/bin/env bash
# Throughput benchmark of the import tool against the databases' own bulk
# loaders: for every source type, size and backend it imports a generated
# file into a fresh product tree, then loads the very rows that the import
# stored with the database's loader (the sqlite3 shell's .import, psql's
# \copy) into a fresh table of the same schema, and compares the times.
# Usage and the meaning of the output: bench/README.md, or run.sh --help.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
usage: bench/run.sh [options]
  --sizes LIST       record counts, comma-separated (default 10000,100000,1000000)
  --types LIST       source types among dta,40p,50p,62p (default all four)
  --backends LIST    sqlite and/or postgres (default sqlite,postgres)
  --runs N           runs per type, size and backend; the median counts (default 3)
  --large-runs N     runs for sizes above 100000 (default 1)
  --seed N           seed of the generated data (default 1)
  --build-dir DIR    build directory (default build/, built with make -s build;
                     another directory is configured without the tests)
  --work-dir DIR     where the product trees and files go (default <build dir>/bench-work)
  --no-build         use the build directory as it is
  --concurrency LIST numbers of imports at once on the server (default 1,4,16; 0: none)
  --concurrent-size N records per import in the concurrent runs (default 50000)
  --concurrent-type T source type of the concurrent runs (default 40p)
  --refused-sizes LIST 40p record counts of the runs in which the server refuses
                     about 1 % of the rows (default 2000,20000,100000; 0: none)
  --small-size N     records of the small files, a terminal's usual delivery (default 50; 0: none)
  --small-runs N     runs per type and backend of the small files (default 11)
EOF
}

sizes=10000,100000,1000000
types=dta,40p,50p,62p
backends=sqlite,postgres
runs=3
large_runs=1
seed=1
build_dir=$repo/build
work_dir=""
build=1
concurrency=1,4,16
concurrent_size=50000
concurrent_type=40p
refused_sizes=2000,20000,100000
small_size=50
small_runs=11

while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=${2:?}; shift ;;
    --types) types=${2:?}; shift ;;
    --backends) backends=${2:?}; shift ;;
    --runs) runs=${2:?}; shift ;;
    --large-runs) large_runs=${2:?}; shift ;;
    --seed) seed=${2:?}; shift ;;
    --build-dir) build_dir=$(mkdir -p "${2:?}" && cd "$2" && pwd) || exit 2; shift ;;
    --work-dir) work_dir=${2:?}; shift ;;
    --no-build) build=0 ;;
    --concurrency) concurrency=${2:?}; shift ;;
    --concurrent-size) concurrent_size=${2:?}; shift ;;
    --concurrent-type) concurrent_type=${2:?}; shift ;;
    --refused-sizes) refused_sizes=${2:?}; shift ;;
    --small-size) small_size=${2:?}; shift ;;
    --small-runs) small_runs=${2:?}; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

progress() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

IFS=, read -ra size_list <<<"$sizes"
IFS=, read -ra type_list <<<"$types"
IFS=, read -ra backend_list <<<"$backends"
IFS=, read -ra concurrency_list <<<"$concurrency"
IFS=, read -ra refused_list <<<"$refused_sizes"
for n in "${concurrency_list[@]}" "${refused_list[@]}" "$small_size"; do [[ $n =~ ^[0-9]+$ ]] || die "not a number: $n"; done
[[ $concurrent_type =~ ^(dta|40p|50p|62p)$ ]] || die "unknown type: $concurrent_type"
for n in "${size_list[@]}" "$runs" "$large_runs" "$seed" "$concurrent_size" "$small_runs"; do
  [[ $n =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] || die "not a positive number: $n"
done
for n in "${size_list[@]}"; do [ "$n" -ge 100 ] || die "sizes start at 100 records: $n"; done
for t in "${type_list[@]}"; do
  [[ $t =~ ^(dta|40p|50p|62p)$ ]] || die "unknown type: $t"
done
for b in "${backend_list[@]}"; do
  [[ $b =~ ^(sqlite|postgres)$ ]] || die "unknown backend: $b"
done
command -v sqlite3 >/dev/null || die "the sqlite3 shell is missing (bash scripts/setup-deps.sh)"

# --- build -------------------------------------------------------------------
if [ "$build" -eq 1 ]; then
  progress "building in $build_dir"
  if [ "$build_dir" = "$repo/build" ]; then
    { make -s -C "$repo" build &&
      cmake --build "$build_dir" -j 2 --target brindlecot-bench-gen brindlecot-bench-measure; } >/dev/null ||
      die "build failed"
  else
    { cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECOT_TESTS=OFF &&
      cmake --build "$build_dir" -j 2; } >/dev/null || die "build failed"
  fi
fi
tool=$build_dir/brindlecot
admin=$build_dir/brindlecot-admin
[ -x "$tool" ] && [ -x "$admin" ] || die "no brindlecot and brindlecot-admin in $build_dir"
gen=$build_dir/brindlecot-bench-gen
measure=$build_dir/brindlecot-bench-measure
[ -x "$gen" ] && [ -x "$measure" ] || die "no benchmark helpers in $build_dir"

work=${work_dir:-$build_dir/bench-work}
rm -rf "$work" && mkdir -p "$work" || die "cannot make $work"
work=$(cd "$work" && pwd)
terminal=T0001
columns=BewSch,BewTID,BewLID,BewIDN,BewSto,BewKst,BewDtm,BewUhr,BewLfn,BewArt,BewTas,BewEra,BewKze,BewBer,BewErq,BewSta,BewQua,BewSrc,BewRes
text_columns=(BewSch BewTID BewLID BewIDN BewSto BewKst BewDtm BewUhr BewLfn BewArt BewTas BewEra
              BewKze BewBer BewErq BewQua BewSrc BewRes)
sq() { sqlite3 -init /dev/null -bail "$@"; }

# --- PostgreSQL ----------------------------------------------------------------
pg=0
pg_dir=""
cleanup() {
  if [ "$pg" -eq 1 ]; then pg_cluster_stop; fi
  if [ -n "$pg_dir" ]; then rm -rf "$pg_dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

postgres_missing() {
  [ -f "$repo/scripts/pg_cluster.sh" ] || { echo "scripts/pg_cluster.sh is missing"; return; }
  [ -f "$repo/schema/postgres.sql" ] || { echo "schema/postgres.sql is missing"; return; }
  command -v psql >/dev/null || { echo "psql is missing"; return; }
  local admin_usage
  admin_usage=$("$admin" 2>&1)
  [[ $admin_usage == *--server* ]] || echo "brindlecot-admin cannot create a server schema"
}

for b in "${backend_list[@]}"; do
  [ "$b" = postgres ] || continue
  reason=$(postgres_missing)
  if [ -n "$reason" ]; then
    progress "PostgreSQL skipped: $reason"
    break
  fi
  # shellcheck source=../scripts/pg_cluster.sh
  source "$repo/scripts/pg_cluster.sh"
  pg_dir=$(mktemp -d /tmp/brindlecot-bench-pg-XXXXXX)
  progress "starting a PostgreSQL server"
  if pg_cluster_start "$pg_dir"; then
    pg=1
  else
    progress "PostgreSQL skipped: the server did not start"
  fi
done

# The server's address in the tool's NET8 form, and a psql connection string.
pg_server() { echo "$BRINDLECOT_TEST_PG_HOST:$BRINDLECOT_TEST_PG_PORT/$1"; }
pg_conn() {
  echo "host=$BRINDLECOT_TEST_PG_HOST port=$BRINDLECOT_TEST_PG_PORT user=$BRINDLECOT_TEST_PG_USER" \
    "password=$BRINDLECOT_TEST_PG_PASSWORD dbname=$1 options=-csearch_path=vqsystem"
}
pq() { local db=$1; shift; psql -X -q -v ON_ERROR_STOP=1 -d "$(pg_conn "$db")" "$@"; }

# A new server database <name> with the schema; "-" as $2 loads no master data.
pg_create() {
  pg_drop "$1" && pq postgres -c "create database $1" &&
    PGPASSWORD=$BRINDLECOT_TEST_PG_PASSWORD \
      "$admin" create-db --server "$(pg_server "$1")" --user "$BRINDLECOT_TEST_PG_USER" >/dev/null &&
    if [ "${2:-}" != - ]; then pq "$1" -f "$work/master.sql"; fi
}
pg_drop() { pq postgres -c "set client_min_messages = warning" -c "drop database if exists $1 with (force)"; }

# --- one run -------------------------------------------------------------------
measured() {  # <output file> <measure args...>: runs it and sets m_s, m_rss, m_status
  local line
  line=$("$measure" --output "$@") || return 1
  m_s=${line#seconds=}; m_s=${m_s%% *}
  m_rss=${line#*maxrss_kib=}; m_rss=${m_rss%% *}
  m_status=${line##*status=}
}

fail_with() {  # <text> [<file whose end to show>]
  progress "$1"
  if [ -n "${2:-}" ] && [ -s "$2" ]; then tail -n 5 "$2" | sed 's/^/bench:   /' >&2; fi
  return 1
}

new_tree() {  # <root> <NET8> <LOGIN> <PASS>
  rm -rf "$1" && mkdir -p "$1/Files" "$1/Velquarin_php/log" "$1/work/bin" &&
    "$admin" set-config "$1/Files/Velquarin.Ini" LOGIN "$3" >/dev/null &&
    printf '%s\n' "$4" | "$admin" set-config "$1/Files/Velquarin.Ini" PASS >/dev/null &&
    "$admin" set-config "$1/Files/Velquarin.Ini" NET8 "$2" >/dev/null
}

run_tool() {  # <root> <source> <type>
  measured "$work/tool.out" --cwd "$1/work/bin" -- "$tool" "$2" "$3" "$terminal" || return 1
  tool_s=$m_s tool_rss=$m_rss
  [ "$m_status" -eq 0 ] || fail_with "the import ended with status $m_status" "$work/tool.out"
}

# The same file once more: every booking is a duplicate now. Sets second_s.
run_second() {  # <root> <source> <type>
  local first_s=$tool_s first_rss=$tool_rss
  run_tool "$@" || return 1
  second_s=$tool_s tool_s=$first_s tool_rss=$((tool_rss > first_rss ? tool_rss : first_rss))
}

check_count() {  # <what> <found> <expected>
  [ "$2" = "$3" ] || fail_with "$1 holds $2 rows, expected $3"
}

# run_sqlite and run_postgres: one run of one combination. They set tool_s,
# tool_rss and base_s; on a failure they say why and return 1.
run_sqlite() {  # <type> <source> <expected rows> <verify: 0/1>
  local root=$work/tree db=$work/tree/Files/Velquarin.db base=$work/base.db
  new_tree "$root" "" bench bench && "$admin" create-db "$db" >/dev/null && sq "$db" <"$work/master.sql" ||
    fail_with "cannot set up the product tree" || return 1
  run_tool "$root" "$2" "$1" && run_second "$root" "$2" "$1" || return 1
  check_count "the movement table" "$(sq "$db" "select count(*) from VQS321BEW")" "$3" || return 1
  sq -csv "$db" "select $columns from VQS321BEW order by rowid" >"$work/rows.csv" || return 1

  rm -f "$base" "$base-wal" "$base-shm"
  "$admin" create-db "$base" >/dev/null || return 1
  measured "$work/base.out" -- sqlite3 -init /dev/null "$base" ".import --csv $work/rows.csv VQS321BEW" ||
    return 1
  base_s=$m_s
  [ "$m_status" -eq 0 ] && [ ! -s "$work/base.out" ] ||
    fail_with "sqlite3 .import failed (status $m_status)" "$work/base.out" || return 1
  check_count "the .import table" "$(sq "$base" "select count(*) from VQS321BEW")" "$3" || return 1
  [ "$4" -eq 0 ] || verify_sqlite "$db" "$base"
}

# CSV has no NULL: .import stores the tool's NULLs as '' (no payload either
# way). Turned back into NULLs, the baseline's rows must equal the import's,
# value by value and type by type.
verify_sqlite() {  # <tool db> <baseline db>
  local set="" c differ
  for c in "${text_columns[@]}"; do set+="${set:+,}$c=nullif($c,'')"; done
  differ=$(sq "$2" "update VQS321BEW set $set;" "attach '$1' as tool;" \
    "select (select count(*) from (select * from main.VQS321BEW except select * from tool.VQS321BEW))
          + (select count(*) from (select * from tool.VQS321BEW except select * from main.VQS321BEW));") ||
    return 1
  [ "$differ" = 0 ] || fail_with "the baseline stored other rows than the import ($differ differ)"
}

run_postgres() {  # <type> <source> <expected rows> <verify: 0/1>
  local root=$work/tree count
  pg_create bench_tool && pg_create bench_base - &&
    new_tree "$root" "$(pg_server bench_tool)" "$BRINDLECOT_TEST_PG_USER" "$BRINDLECOT_TEST_PG_PASSWORD" ||
    fail_with "cannot set up the server databases" || return 1
  run_tool "$root" "$2" "$1" && run_second "$root" "$2" "$1" || return 1
  count=$(pq bench_tool -At -c "select count(*) from vqsystem.VQS321BEW") || return 1
  check_count "the movement table" "$count" "$3" || return 1
  pq bench_tool -c "\copy (select $columns from vqsystem.VQS321BEW) to '$work/rows.csv' csv" ||
    return 1

  measured "$work/base.out" -- psql -X -q -v ON_ERROR_STOP=1 -d "$(pg_conn bench_base)" \
    -c "\copy vqsystem.VQS321BEW ($columns) from '$work/rows.csv' csv" || return 1
  base_s=$m_s
  [ "$m_status" -eq 0 ] || fail_with "psql \\copy failed (status $m_status)" "$work/base.out" || return 1
  count=$(pq bench_base -At -c "select count(*) from vqsystem.VQS321BEW") || return 1
  check_count "the \\copy table" "$count" "$3" || return 1
  if [ "$4" -eq 1 ]; then
    # In CSV, NULL is an empty field and '' a quoted one: equal files, equal rows.
    local db
    for db in bench_tool bench_base; do
      pq $db -c "\copy (select $columns from vqsystem.VQS321BEW order by BewTID, BewIDN, BewUhr) to '$work/$db.csv' csv" ||
        return 1
    done
    cmp -s "$work/bench_tool.csv" "$work/bench_base.csv" ||
      fail_with "the baseline stored other rows than the import" || return 1
  fi
  pg_drop bench_tool
  pg_drop bench_base
  return 0
}

# --- statistics ----------------------------------------------------------------
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
declare -A ratio_of second_of rss_of

printf '%-4s %8s %-8s %12s %12s %7s %12s %7s %10s\n' type records backend "tool rec/s" "base rows/s" ratio \
  "2nd rec/s" "2nd" "peak KiB"
print_result() {  # <type> <size> <backend> <rows>; uses the arrays of the runs
  local ts bs r ss sr rss
  ts=$(median "${tool_runs[@]}")
  bs=$(median "${base_runs[@]}")
  r=$(median "${ratio_runs[@]}")
  ss=$(median "${second_runs[@]}")
  sr=$(median "${second_ratio_runs[@]}")
  rss=$(median "${rss_runs[@]}")
  ratio_of[$1/$2/$3]=$r
  second_of[$1/$2/$3]=$sr
  rss_of[$1/$2/$3]=$rss
  awk -v t="$1" -v n="$2" -v b="$3" -v rows="$4" -v ts="$ts" -v bs="$bs" -v r="$r" -v ss="$ss" -v sr="$sr" \
    -v rss="$rss" 'BEGIN {printf "%-4s %8d %-8s %12.0f %12.0f %7.2f %12.0f %7.2f %10d\n", t, n, b, n/ts, rows/bs, r,
                          n/ss, sr, rss}'
}

# The runs of one type, size and backend, and their result line; the source
# file and its row count are in $source_file and $rows.
measure_combination() {  # <type> <size> <backend> <runs>
  local type=$1 size=$2 backend=$3 run
  tool_runs=() base_runs=() ratio_runs=() rss_runs=() second_runs=() second_ratio_runs=()
  for ((run = 1; run <= $4; run++)); do
    if ! "run_$backend" "$type" "$source_file" "$rows" $((run == 1)); then
      progress "$type $size $backend: run $run failed"
      printf '%-4s %8d %-8s %s\n' "$type" "$size" "$backend" "failed"
      return 1
    fi
    tool_runs+=("$tool_s") base_runs+=("$base_s") rss_runs+=("$tool_rss") second_runs+=("$second_s")
    ratio_runs+=("$(awk -v a="$tool_s" -v b="$base_s" 'BEGIN {print a/b}')")
    second_ratio_runs+=("$(awk -v a="$second_s" -v b="$base_s" 'BEGIN {print a/b}')")
    progress "$type $size $backend run $run/$4: import $tool_s s, ${tool_rss} KiB; again $second_s s;" \
      "baseline $base_s s"
  done
  print_result "$type" "$size" "$backend" "$rows"
}

# --- the benchmark -------------------------------------------------------------
progress "work directory $work"
"$gen" master --seed "$seed" "$work/master.sql" || die "cannot generate the master data"
errors=0
for size in "${size_list[@]}"; do
  n_runs=$runs
  [ "$size" -gt 100000 ] && n_runs=$large_runs
  for type in "${type_list[@]}"; do
    source_file=$work/Bewegungsdaten.$type
    progress "generating $size records of $type"
    counts=$("$gen" source "$type" "$size" --terminal "$terminal" --seed "$seed" "$source_file") ||
      die "cannot generate the $type file"
    rows=${counts##*rows=}
    for backend in "${backend_list[@]}"; do
      [ "$backend" = postgres ] && [ "$pg" -eq 0 ] && continue
      measure_combination "$type" "$size" "$backend" "$n_runs" || errors=1
    done
    rm -f "$source_file" "$work/rows.csv" "$work"/bench_*.csv
  done
done

# --- many imports at once on the server -------------------------------------------
# k imports start together, each its own process, into one server database:
# "terminals" gives each its own file and terminal; "overlap" cuts one file
# of k/2 * size records of one terminal into k chunks and gives import i the
# chunks i and i+1 (in time order), so that every booking is delivered by two
# imports. The
# wall time from the first start to the last end is compared with one \copy
# of all the rows they stored.
record_length() {  # <type>: bytes of a record, 0 for the line-based dta
  case $1 in 40p) echo 29 ;; 50p) echo 32 ;; 62p) echo 33 ;; *) echo 0 ;; esac
}

concurrent_files() {  # <k> <mode>: writes $work/conc.<i> and sets conc_terminals
  local k=$1 i chunk length
  conc_terminals=()
  if [ "$2" = terminals ]; then
    for ((i = 1; i <= k; i++)); do
      conc_terminals+=("$(printf 'T%04d' "$i")")
      "$gen" source "$concurrent_type" "$concurrent_size" --terminal "${conc_terminals[-1]}" \
        --seed $((seed + i)) "$work/conc.$i" >/dev/null || return 1
    done
    return 0
  fi
  chunk=$((concurrent_size / 2))
  "$gen" source "$concurrent_type" $((chunk * k)) --terminal "$terminal" --seed "$seed" "$work/conc.all" \
    >/dev/null || return 1
  length=$(record_length "$concurrent_type")
  rm -f "$work"/conc.part.*
  if [ "$length" -eq 0 ]; then
    split -a 3 -d -l "$chunk" "$work/conc.all" "$work/conc.part." || return 1
  else
    split -a 3 -d -b $((chunk * length)) "$work/conc.all" "$work/conc.part." || return 1
  fi
  # A file holds its bookings in time order: the earlier chunk first.
  local first second
  for ((i = 0; i < k; i++)); do
    first=$i second=$(((i + 1) % k))
    [ "$second" -lt "$first" ] && first=$second second=$i
    cat "$(printf '%s/conc.part.%03d' "$work" "$first")" "$(printf '%s/conc.part.%03d' "$work" "$second")" \
      >"$work/conc.$((i + 1))" || return 1
    conc_terminals+=("$terminal")
  done
}

run_concurrent() {  # <k> <mode>: prints one result line
  local k=$1 mode=$2 root=$work/ctree i start end wall slowest=0 rss=0 records count base
  concurrent_files "$k" "$mode" || fail_with "cannot generate the files" || return 1
  pg_create bench_conc && pg_create bench_cbase - &&
    new_tree "$root" "$(pg_server bench_conc)" "$BRINDLECOT_TEST_PG_USER" "$BRINDLECOT_TEST_PG_PASSWORD" ||
    fail_with "cannot set up the server databases" || return 1
  start=$(date +%s.%N)
  for ((i = 1; i <= k; i++)); do
    "$measure" --cwd "$root/work/bin" --output "$work/conc.$i.out" -- "$tool" "$work/conc.$i" \
      "$concurrent_type" "${conc_terminals[i - 1]}" >"$work/conc.$i.res" &
  done
  wait
  end=$(date +%s.%N)
  for ((i = 1; i <= k; i++)); do
    line=$(cat "$work/conc.$i.res")
    [ "${line##*status=}" = 0 ] || fail_with "import $i of $k ended with ${line##* }" "$work/conc.$i.out" || return 1
    m_s=${line#seconds=}; m_s=${m_s%% *}
    m_rss=${line#*maxrss_kib=}; m_rss=${m_rss%% *}
    slowest=$(awk -v a="$slowest" -v b="$m_s" 'BEGIN {print (b > a) ? b : a}')
    [ "$m_rss" -gt "$rss" ] && rss=$m_rss
  done
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
  records=$((k * (concurrent_size / 2 * 2)))
  [ "$mode" = terminals ] && records=$((k * concurrent_size))
  count=$(pq bench_conc -At -c "select count(*) from vqsystem.VQS321BEW") || return 1
  pq bench_conc -c "\copy (select $columns from vqsystem.VQS321BEW) to '$work/rows.csv' csv" || return 1
  measured "$work/base.out" -- psql -X -q -v ON_ERROR_STOP=1 -d "$(pg_conn bench_cbase)" \
    -c "\copy vqsystem.VQS321BEW ($columns) from '$work/rows.csv' csv" || return 1
  base=$m_s
  awk -v m="$mode" -v k="$k" -v n="$records" -v rows="$count" -v w="$wall" -v s="$slowest" -v b="$base" \
    -v rss="$rss" 'BEGIN {printf "%-9s %3d %9d %9d %8.2f %8.2f %12.0f %12.0f %7.2f %10d\n",
                          m, k, n, rows, w, s, n/w, rows/b, w/b, rss}'
  pg_drop bench_conc
  pg_drop bench_cbase
  rm -f "$work"/conc.*
}

if [ "$pg" -eq 1 ] && [ "${concurrency_list[*]}" != 0 ]; then
  echo
  echo "concurrent imports of $concurrent_size $concurrent_type records each on the server:"
  printf '%-9s %3s %9s %9s %8s %8s %12s %12s %7s %10s\n' files runs records rows "wall s" "slowest" \
    "total rec/s" "base rows/s" ratio "peak KiB"
  for mode in terminals overlap; do
    for k in "${concurrency_list[@]}"; do
      [ "$k" -ge 1 ] || continue
      progress "$k concurrent imports ($mode)"
      if ! run_concurrent "$k" "$mode"; then
        errors=1
        printf '%-9s %3d %s\n' "$mode" "$k" failed
      fi
    done
  done
fi

# --- small files -----------------------------------------------------------------
# A terminal's usual delivery: every time counts from the start of the process
# (the tool's connect, its statements and lookups; the loader's own start).
if [ "$small_size" -gt 0 ]; then
  echo
  echo "small files of $small_size records (median of $small_runs runs):"
  for type in "${type_list[@]}"; do
    source_file=$work/Bewegungsdaten.$type
    counts=$("$gen" source "$type" "$small_size" --terminal "$terminal" --seed "$seed" "$source_file") ||
      die "cannot generate the $type file"
    rows=${counts##*rows=}
    for backend in "${backend_list[@]}"; do
      [ "$backend" = postgres ] && [ "$pg" -eq 0 ] && continue
      progress "$small_size records of $type, $backend"
      measure_combination "$type" "$small_size" "$backend" "$small_runs" || errors=1
    done
    rm -f "$source_file" "$work/rows.csv" "$work"/bench_*.csv
  done
fi

# --- refused rows on the server ----------------------------------------------------
# A rule of the site's own, which the tool cannot know, refuses the bookings
# whose badge ends in 00 (about 1 %): once a CHECK constraint, once a
# trigger. Each import is timed against the clean import of the same file
# into a fresh database; the same ratio at every size means that a refused
# row costs its own statement and no more.
site_rule() {  # <check|trigger>: the rule's SQL
  if [ "$1" = check ]; then
    echo "alter table vqsystem.VQS321BEW add constraint site_rule check (right(BewIDN, 2) <> '00')"
  else
    echo "create function vqsystem.site_rule() returns trigger language plpgsql as \$\$ begin" \
      "if right(new.BewIDN, 2) = '00' then raise exception 'refused by the site'; end if; return new; end \$\$;" \
      "create trigger site_rule before insert on vqsystem.VQS321BEW for each row execute function vqsystem.site_rule()"
  fi
}

refused_import() {  # <rule|clean> <expected status>: sets tool_s and stored
  local root=$work/rtree
  pg_create bench_tool && new_tree "$root" "$(pg_server bench_tool)" "$BRINDLECOT_TEST_PG_USER" \
    "$BRINDLECOT_TEST_PG_PASSWORD" || fail_with "cannot set up the server database" || return 1
  if [ "$1" != clean ]; then pq bench_tool -c "$(site_rule "$1")" || return 1; fi
  measured "$work/tool.out" --cwd "$root/work/bin" -- "$tool" "$source_file" 40p "$terminal" || return 1
  tool_s=$m_s
  [ "$m_status" -eq "$2" ] || fail_with "the import ended with status $m_status" "$work/tool.out" || return 1
  stored=$(pq bench_tool -At -c "select count(*) from vqsystem.VQS321BEW") || return 1
  [ "$1" != clean ] || refused=$(pq bench_tool -At -c "select count(*) from vqsystem.VQS321BEW where right(BewIDN, 2) = '00'")
  pg_drop bench_tool
}

declare -A refused_of
if [ "$pg" -eq 1 ] && [ "${refused_list[*]}" != 0 ]; then
  echo
  echo "40p imports on the server with about 1 % of the rows refused by a site's rule (median of $runs runs):"
  printf '%8s %8s %10s %10s %10s %8s %8s\n' records refused "clean s" "check s" "trigger s" check trigger
  for size in "${refused_list[@]}"; do
    [ "$size" -ge 1 ] || continue
    source_file=$work/refused.40p
    "$gen" source 40p "$size" --terminal "$terminal" --seed "$seed" "$source_file" >/dev/null ||
      die "cannot generate the 40p file"
    declare -A runs_of=()
    failed=0
    for ((run = 1; run <= runs; run++)); do
      progress "refused rows, $size records, run $run/$runs"
      refused_import clean 0 || { failed=1; break; }
      clean_s=$tool_s expected=$((stored - refused))
      runs_of[clean]+=" $clean_s"
      for rule in check trigger; do
        refused_import "$rule" $((refused > 0 ? 255 : 0)) && check_count "the movement table" "$stored" "$expected" ||
          { failed=1; break 2; }
        runs_of[$rule]+=" $tool_s"
        runs_of[$rule.ratio]+=" $(awk -v a="$tool_s" -v b="$clean_s" 'BEGIN {print a/b}')"
      done
    done
    if [ "$failed" -eq 1 ]; then
      errors=1
      printf '%8d %s\n' "$size" failed
      continue
    fi
    refused_of[$size/check]=$(median ${runs_of[check.ratio]})
    refused_of[$size/trigger]=$(median ${runs_of[trigger.ratio]})
    printf '%8d %8d %10.3f %10.3f %10.3f %8.2f %8.2f\n' "$size" "$refused" "$(median ${runs_of[clean]})" \
      "$(median ${runs_of[check]})" "$(median ${runs_of[trigger]})" "${refused_of[$size/check]}" \
      "${refused_of[$size/trigger]}"
    rm -f "$source_file"
  done
fi

# --- the bars ------------------------------------------------------------------
echo
echo "bars (ratio = import time / loader time of the same rows, on 100000 records):"
failures=0
bar() {  # <label> <type> <backend> <limit> [second]
  local r=${ratio_of[$2/100000/$3]:-}
  [ "${5:-}" = second ] && r=${second_of[$2/100000/$3]:-}
  bar_value "$1" "$r" "$4"
}
bar_value() {  # <label> <ratio or empty> <limit>
  local r=$2
  if [ -z "$r" ]; then
    printf '  %-34s not measured\n' "$1"
    return
  fi
  if awk -v r="$r" -v l="$3" 'BEGIN {exit !(r <= l)}'; then
    printf '  %-34s %6.2f <= %-3s  PASS\n' "$1" "$r" "$3"
  else
    printf '  %-34s %6.2f >  %-3s  FAIL\n' "$1" "$r" "$3"
    failures=1
  fi
}
bar "embedded 40p vs sqlite3 .import" 40p sqlite 1.5
bar "embedded dta vs sqlite3 .import" dta sqlite 2
bar "PostgreSQL 40p vs psql \\copy" 40p postgres 1.5
bar "PostgreSQL dta vs psql \\copy" dta postgres 1.5
bar "PostgreSQL 62p vs psql \\copy" 62p postgres 1.5
bar "PostgreSQL 50p vs psql \\copy" 50p postgres 2
bar "PostgreSQL 40p again vs psql \\copy" 40p postgres 3 second
bar "PostgreSQL dta again vs psql \\copy" dta postgres 3 second
for type in 40p dta; do
  bar_value "embedded $type, $small_size records" "${ratio_of[$type/$small_size/sqlite]:-}" 1.0
  bar_value "PostgreSQL $type, $small_size records" "${ratio_of[$type/$small_size/postgres]:-}" 1.0
done
for rule in check trigger; do
  bar_value "PostgreSQL 40p, 1 % refused ($rule)" "${refused_of[20000/$rule]:-}" 2
done
echo "peak resident memory, 1000000 records against 10000 (at most 2048 KiB more):"
for backend in "${backend_list[@]}"; do
  for type in "${type_list[@]}"; do
    small=${rss_of[$type/10000/$backend]:-}
    large=${rss_of[$type/1000000/$backend]:-}
    if [ -z "$small" ] || [ -z "$large" ]; then
      printf '  %-34s not measured\n' "$backend $type"
    elif [ $((large - small)) -le 2048 ]; then
      printf '  %-34s %+6d KiB (%d -> %d)  PASS\n' "$backend $type" $((large - small)) "$small" "$large"
    else
      printf '  %-34s %+6d KiB (%d -> %d)  FAIL\n' "$backend $type" $((large - small)) "$small" "$large"
      failures=1
    fi
  done
done

[ "$errors" -eq 0 ] || exit 1
[ "$failures" -eq 0 ] || exit 3
exit 0
