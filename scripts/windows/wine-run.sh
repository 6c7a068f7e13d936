#!/usr/bin/env bash
# Runs a Windows program of the build under wine. The Windows build names it
# as its CMAKE_CROSSCOMPILING_EMULATOR, so ctest and gtest_discover_tests go
# through it:
#   wine-run.sh <wine prefix> <DLL folder> <program> [arguments...]
#   wine-run.sh --start <wine prefix> <DLL folder>
# The wine prefix is private to the build folder and is made on first use.
# One wineserver is kept running for it, and wine's own system processes
# with it, detached from the caller's output: started by the caller's
# program instead, they would inherit its output and ctest would wait for
# them. The server ends 30 s after its last program; with --start it stays
# until `wineserver -k` (scripts/windows/test.sh).
set -euo pipefail
persist=-p30
if [ "$1" = --start ]; then
  persist=-p
  shift
fi
prefix=$1
dlls=$2
shift 2

export WINEPREFIX=$prefix WINEDEBUG=-all
# No desktop integration, no Mono or Gecko installers.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
export WINEPATH="Z:${dlls//\//\\}"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
(
  flock 9
  # What starts here must not keep the lock (descriptor 9) either.
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
  fi
  if wineserver "$persist" </dev/null >/dev/null 2>&1 9>&-; then
    wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"
[ $# -eq 0 ] && exit 0
exec wine "$@"
