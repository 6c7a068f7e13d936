#!/usr/bin/env bash
# Makes the Windows distribution: build-windows/brindlecot-windows-x86_64.zip,
# one folder brindlecot\ with brindlecot.exe, brindlecot-admin.exe,
# brindlecot_pg.dll and libpq.dll (with the server backend), the sqlite3 shell of the same SQLite,
# the demo master data, the sample files, the schema files and README.txt
# (doc/README-windows.md, for the administrator who unpacks it). Builds
# what ships first (build.sh); runs no test program.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/build.sh
source scripts/windows/env.sh
build=$BRINDLECOT_WINDOWS_BUILD

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dist=$stage/brindlecot
mkdir -p "$dist/schema" "$dist/samples"
cp "$build/brindlecot.exe" "$build/brindlecot-admin.exe" "$BRINDLECOT_WINDOWS_DEPS/bin/sqlite3.exe" "$dist/"
# No debugging information.
"$WIN_MINGW-strip" "$dist/brindlecot.exe" "$dist/brindlecot-admin.exe" "$dist/sqlite3.exe"
if [ -f "$build/brindlecot_pg.dll" ]; then
  cp "$build/brindlecot_pg.dll" "$build/libpq.dll" "$dist/"
  "$WIN_MINGW-strip" "$dist/brindlecot_pg.dll"
fi
# README.txt: Windows-1252, every line ended by CR LF. The SQL files stay
# UTF-8 (what the database takes) with CR LF; the sample files byte for byte.
to_windows_lines() { sed 's/\r$//; s/$/\r/' "$1"; }
to_windows_lines doc/README-windows.md | iconv -f UTF-8 -t WINDOWS-1252 >"$dist/README.txt"
to_windows_lines samples/demo-master-data.sql >"$dist/demo-master-data.sql"
for schema in schema/*.sql; do
  to_windows_lines "$schema" >"$dist/schema/$(basename "$schema")"
done
cp samples/Bewegungsdaten.* "$dist/samples/"

zip_file=$PWD/$build/brindlecot-windows-x86_64.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" brindlecot)
echo "$zip_file"
