#!/usr/bin/env bash
# Runs a Windows program of the build under wine. The Windows build names it
# as its CMAKE_CROSSCOMPILING_EMULATOR, so ctest and gtest_discover_tests go
# through it:
#   wine-run.sh <wine prefix> <DLL folder> <program> [arguments...]
# The wine prefix is private to the build folder and is made on first use.
# One wineserver is kept running for it, detached from the caller's output:
# a server that wine starts by itself inherits the caller's pipe, and ctest
# would wait for it. It ends 30 s after its last program unless the caller
# started it for longer (scripts/windows/test.sh).
set -euo pipefail
prefix=$1
dlls=$2
shift 2

export WINEPREFIX=$prefix WINEDEBUG=-all
# No desktop integration, no Mono or Gecko installers.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
export WINEPATH="Z:${dlls//\//\\}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot --init </dev/null >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
wineserver -p30 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
