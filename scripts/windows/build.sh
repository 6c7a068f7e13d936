#!/usr/bin/env bash
# Builds the tool for 64-bit Windows into build-windows/ (BRINDLECOT_WINDOWS_BUILD):
# brindlecot.exe, brindlecot-admin.exe and, with the server backend,
# brindlecot_pg.dll and libpq.dll beside them. BRINDLECOT_WINDOWS_POSTGRES=OFF builds the embedded
# database only. Installs and builds what it needs first (setup-deps.sh).
# Builds what ships only; test.sh builds the tests besides. Extra arguments
# go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/setup-deps.sh
source scripts/windows/env.sh

build=$BRINDLECOT_WINDOWS_BUILD
# A build folder configured with another folder of libraries (other
# versions, another cache) is configured afresh: CMake keeps what it found.
fresh=()
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "BRINDLECOT_WINDOWS_DEPS:UNINITIALIZED=$BRINDLECOT_WINDOWS_DEPS" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
# Optimised as the Linux build, without debugging information: the zip
# ships the programs stripped, and it cost about a third of the compile time.
cmake "${fresh[@]}" -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DBRINDLECOT_WINDOWS_DEPS="$BRINDLECOT_WINDOWS_DEPS" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DBRINDLECOT_POSTGRES="${BRINDLECOT_WINDOWS_POSTGRES:-ON}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target product
