#!/usr/bin/env bash
# Installs what the Windows build needs and builds its libraries once.
#
# Debian packages: the mingw-w64 cross compilers (the "-posix" thread model),
# wine, and what unpacking and building the source packages takes. Then, when
# BRINDLECOT_WINDOWS_DEPS (see env.sh) is not complete yet, it cross-builds
# into it, from Debian's source packages at pinned versions whose .dsc
# checksums are checked (dpkg-source checks the tarballs against the .dsc):
#   - the SQLite amalgamation, as a static library with Debian's options,
#     and its shell as sqlite3.exe;
#   - GoogleTest from /usr/src/googletest, static;
#   - libpq (client library only, no SSL: Debian has no mingw OpenSSL) as
#     libpq.dll with its import library.
# Running it again does nothing once everything is there. Needs root for the
# packages (as for scripts/setup-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Started from `make windows`, make's own variables would reach PostgreSQL's
# makefiles, which then take themselves for a sub-make and skip generating
# their headers: the library builds below start a make of their own.
unset MAKELEVEL MAKEFLAGS MFLAGS

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest build-essential cmake make
          dpkg-dev tcl xz-utils bzip2 zip unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup-windows: missing Debian packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "setup-windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

source "$here/env.sh"
deps=$BRINDLECOT_WINDOWS_DEPS
[ -f "$deps/.complete" ] && exit 0

# Source packages need deb-src entries; add Debian's own mirrors for them.
sources_file=/etc/apt/sources.list.d/brindlecot-src.sources
need_source() {  # <source package> <version>
  apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
}
if ! need_source "$WIN_SQLITE_SRC" "$WIN_SQLITE_VERSION" || ! need_source "$WIN_PG_SRC" "$WIN_PG_VERSION"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup-windows: no deb-src entry for $WIN_SQLITE_SRC/$WIN_PG_SRC (run as root, or add one)" >&2
    exit 1
  fi
  cat >"$sources_file" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update -qq
fi

mkdir -p "$BRINDLECOT_WINDOWS_CACHE"
exec 9>"$BRINDLECOT_WINDOWS_CACHE/.lock"
flock 9
[ -f "$deps/.complete" ] && exit 0

work=$(mktemp -d "$BRINDLECOT_WINDOWS_CACHE/work-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib" "$stage/bin"
jobs=$(nproc)
cc=$WIN_MINGW-gcc-posix

# Fetches a source package at its pinned version, checks the .dsc and unpacks
# it into $work/<dir>.
unpack_source() {  # <package> <version> <dsc sha256> <dir>
  local package=$1 version=$2 sum=$3 dir=$4
  (cd "$work" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1) || {
    echo "setup-windows: cannot fetch the source package $package=$version" >&2
    exit 1
  }
  local dsc=$work/${package}_${version#*:}.dsc
  echo "$sum  $dsc" | sha256sum -c --quiet - || {
    echo "setup-windows: checksum mismatch for $dsc" >&2
    exit 1
  }
  dpkg-source -x "$dsc" "$work/$dir" >/dev/null 2>&1 || {
    echo "setup-windows: cannot unpack $dsc" >&2
    exit 1
  }
}

echo "setup-windows: SQLite $WIN_SQLITE_VERSION" >&2
unpack_source "$WIN_SQLITE_SRC" "$WIN_SQLITE_VERSION" "$WIN_SQLITE_DSC_SHA256" sqlite
(cd "$work/sqlite" && ./configure --disable-tcl >"$work/sqlite.log" 2>&1 && make sqlite3.c >>"$work/sqlite.log" 2>&1) || {
  tail -n 30 "$work/sqlite.log" >&2
  exit 1
}
# The compile options of Debian's libsqlite3, so both builds behave alike.
sqlite_options=(-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION
  -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000)
"$cc" "${sqlite_options[@]}" -c "$work/sqlite/sqlite3.c" -o "$work/sqlite3.o"
"$WIN_MINGW-ar" rcs "$stage/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/sqlite/sqlite3.h" "$work/sqlite/sqlite3ext.h" "$stage/include/"
# The sqlite3 shell from the same amalgamation, for the zip and the tests.
(cd "$work/sqlite" && make shell.c >>"$work/sqlite.log" 2>&1) || {
  tail -n 30 "$work/sqlite.log" >&2
  exit 1
}
"$cc" "${sqlite_options[@]}" -static -I"$work/sqlite" "$work/sqlite/shell.c" "$work/sqlite3.o" \
  -o "$stage/bin/sqlite3.exe"

echo "setup-windows: GoogleTest" >&2
cmake -S /usr/src/googletest -B "$work/gtest" -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64-x86_64.cmake" \
  -DBRINDLECOT_WINDOWS_DEPS="$stage" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
  -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >"$work/gtest.log" 2>&1 &&
  cmake --build "$work/gtest" -j "$jobs" >>"$work/gtest.log" 2>&1 &&
  cmake --install "$work/gtest" >>"$work/gtest.log" 2>&1 || {
  tail -n 30 "$work/gtest.log" >&2
  exit 1
}

echo "setup-windows: libpq $WIN_PG_VERSION" >&2
unpack_source "$WIN_PG_SRC" "$WIN_PG_VERSION" "$WIN_PG_DSC_SHA256" pg
(
  cd "$work/pg"
  ./configure --host="$WIN_MINGW" CC="$cc" --without-openssl --without-readline --without-zlib \
    --without-icu --prefix="$stage" >"$work/pg.log" 2>&1
  for dir in src/include src/common src/port src/interfaces/libpq; do
    make -C "$dir" -j "$jobs" >>"$work/pg.log" 2>&1
  done
) || {
  tail -n 30 "$work/pg.log" >&2
  exit 1
}
cp "$work/pg/src/interfaces/libpq/libpq.dll" "$stage/bin/"
cp "$work/pg/src/interfaces/libpq/libpq.a" "$stage/lib/libpq.dll.a"
cp "$work/pg/src/interfaces/libpq/libpq-fe.h" "$work/pg/src/interfaces/libpq/libpq-events.h" \
  "$work/pg/src/include/postgres_ext.h" "$work/pg/src/include/pg_config_ext.h" "$stage/include/"

rm -rf "$deps"
mv "$stage" "$deps"
touch "$deps/.complete"
echo "setup-windows: libraries in $deps" >&2
