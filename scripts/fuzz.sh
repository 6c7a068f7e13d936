#!/usr/bin/env bash
# Runs the libFuzzer harnesses of a fuzz build one after the other, each for
# SECONDS on a copy of its seed corpus (fuzz/corpus/<harness>/) in a temporary
# directory: the repository is never written. A harness that is missing from
# the build, or that finds a crash, a leak or undefined behaviour, fails the
# script; the input that failed is kept under <build dir>/fuzz-findings/.
#   scripts/fuzz.sh <build dir> [seconds] [harness...]
# The build is configured with CXX=clang++ and -DBRINDLECOT_FUZZ=ON. The
# default is every harness that has a seed corpus, 5 seconds each.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/fuzz.sh <build dir> [seconds] [harness...]}
seconds=${2:-5}
shift $(($# < 2 ? $# : 2))
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

work=$(mktemp -d /tmp/brindlecot-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
for harness in "${harnesses[@]}"; do
  binary=$build/$harness
  if [ ! -x "$binary" ]; then
    echo "fuzz: $harness: not built in $build" >&2
    failed=1
    continue
  fi
  corpus=$work/$harness
  mkdir -p "$corpus" "$work/findings-$harness"
  cp fuzz/corpus/"$harness"/* "$corpus"/
  if "$binary" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$work/findings-$harness/" "$corpus" >"$work/$harness.log" 2>&1; then
    echo "fuzz: $harness: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$harness.log" |
                              grep -o '[0-9]*$') executions in ${seconds}s, no finding"
  else
    tail -n 40 "$work/$harness.log" >&2
    mkdir -p "$build/fuzz-findings"
    cp -r "$work/findings-$harness/." "$build/fuzz-findings/"
    echo "fuzz: $harness FAILED; its input is in $build/fuzz-findings/" >&2
    failed=1
  fi
done
exit $failed
