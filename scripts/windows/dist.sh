#!/usr/bin/env bash
# Makes the Windows distribution: build-windows/brindlecot-windows-x86_64.zip
# with brindlecot.exe, brindlecot-admin.exe, libpq.dll (with the server
# backend), the schema files and README.txt, all text files with CR LF line
# ends in Windows-1252 as the product's other files. Builds first (build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/build.sh
source scripts/windows/env.sh
build=$BRINDLECOT_WINDOWS_BUILD

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dist=$stage/brindlecot
mkdir -p "$dist/schema"
cp "$build/brindlecot.exe" "$build/brindlecot-admin.exe" "$dist/"
"$WIN_MINGW-strip" "$dist/brindlecot.exe" "$dist/brindlecot-admin.exe"  # no debugging information
[ -f "$build/libpq.dll" ] && cp "$build/libpq.dll" "$dist/"
# Text: Windows-1252, every line ended by CR LF.
to_windows_text() {  # <source> <target>
  sed 's/\r$//; s/$/\r/' "$1" | iconv -f UTF-8 -t WINDOWS-1252 >"$2"
}
to_windows_text doc/README-windows.md "$dist/README.txt"
for schema in schema/*.sql; do
  to_windows_text "$schema" "$dist/schema/$(basename "$schema")"
done

zip_file=$PWD/$build/brindlecot-windows-x86_64.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" brindlecot)
echo "$zip_file"
