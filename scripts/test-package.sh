#!/usr/bin/env bash
# Builds the Debian package (make package), checks it with lintian, installs
# it with dpkg, lays out a product tree with the installed brindlecot-admin,
# imports the packaged sample files with the installed brindlecot, checks the
# stored rows and the run log, tries a server run (the installed server module
# loads), and removes the package again, on every exit path.
# Needs root (dpkg -i), as CI runs: without root it is skipped, and in CI
# (CI set) it fails. It refuses to touch a brindlecot package that was
# installed before it started.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "test-package: $*"; }
die() { echo "test-package: FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  [ -z "${CI:-}" ] || die "dpkg -i needs root; CI must run as root"
  say "skipped: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' brindlecot 2>/dev/null | grep -q 'install ok installed'; then
  die "a brindlecot package is installed already; this test installs and removes its own"
fi
bash scripts/setup-deps.sh

say "building the package"
make -s package BUILD="${BUILD:-build}" >/dev/null
deb=$(ls -t "${BUILD:-build}"/brindlecot_*.deb | head -n 1)
[ -f "$deb" ] || die "no package was built"
say "package $deb"
# lintian: no error and no warning (the informational tags do not count).
lint=$(lintian --fail-on error,warning "$deb" 2>&1) ||
  die "lintian finds faults in the package: $(grep -v 'running with root privileges' <<<"$lint")"

work=$(mktemp -d /tmp/brindlecot-package-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    dpkg -r brindlecot >/dev/null || echo "test-package: cannot remove the package" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say "installing it with dpkg -i"
installed=1
dpkg -i "$deb" >/dev/null || die "dpkg -i failed"
for path in /usr/bin/brindlecot /usr/bin/brindlecot-admin /usr/share/brindlecot/sqlite.sql \
            /usr/share/brindlecot/postgres.sql /usr/share/brindlecot/postgres-import-role.sql \
            /usr/share/brindlecot/demo-master-data.sql \
            /usr/share/doc/brindlecot/README.md /usr/share/doc/brindlecot/copyright \
            /usr/share/doc/brindlecot/changelog.gz; do
  [ -f "$path" ] || die "$path is not installed"
done
for page in brindlecot.1.gz brindlecot-admin.1.gz; do
  dpkg -L brindlecot | grep -qx "/usr/share/man/man1/$page" || die "the package lacks $page"
done
[ "$(command -v brindlecot)" = /usr/bin/brindlecot ] || die "brindlecot is not found on PATH"

say "laying out a product tree in $work/root with the installed brindlecot-admin"
root=$work/root
mkdir -p "$root/Files" "$root/Velquarin_php/log" "$root/work/bin" "$root/in/BDE6251"
admin=/usr/bin/brindlecot-admin
"$admin" create-db "$root/Files/Velquarin.db" >/dev/null
"$admin" set-config "$root/Files/Velquarin.Ini" LOGIN demo >/dev/null
printf 'demo\n' | "$admin" set-config "$root/Files/Velquarin.Ini" PASS >/dev/null
"$admin" set-config "$root/Files/Velquarin.Ini" NET8 "" >/dev/null
[ "$(stat -c %a "$root/Files/Velquarin.Ini")" = 600 ] || die "the configuration is not mode 600"
sqlite3 "$root/Files/Velquarin.db" < /usr/share/brindlecot/demo-master-data.sql

import() {  # <type> <expected exit status>
  local source=$root/in/BDE6251/Bewegungsdaten.$1 status=0
  cp "/usr/share/brindlecot/samples/Bewegungsdaten.$1" "$source"
  (cd "$root/work/bin" && brindlecot "$source" "$1" BDE6251 >"$work/console.$1") || status=$?
  [ "$status" -eq "$2" ] || die "the $1 import ended with $status, not $2: $(cat "$work/console.$1")"
}
rows() { sqlite3 "$root/Files/Velquarin.db" "select count(*) from VQS321BEW where BewSrc = '$1'"; }

say "importing the packaged dta and 40p samples with the installed brindlecot"
import dta 0
import 40p 0
# dta: 6 lines, of which one duplicate, one malformed line and one canteen booking.
[ "$(rows dta)" = 3 ] || die "the dta import stored $(rows dta) rows, not 3"
# 40p: 6 records, of which one canteen booking and one duplicate.
[ "$(rows 40p)" = 4 ] || die "the 40p import stored $(rows 40p) rows, not 4"
log=$root/Velquarin_php/log/BrindleLog.txt
grep -q "FEHLERHAFTER BUCHUNGSSATZ: BDE6251,4,4713,20261207,20261207" "$log" ||
  die "the run log lacks the malformed dta line"
[ "$(grep -c "Buchungssatz existiert bereits" "$log")" = 2 ] || die "the run log lacks the two duplicates"
[ "$(grep -c "^ENDE" "$log")" = 2 ] || die "the run log lacks the ends of the two runs"

say "connecting to a server that is not there: the installed server module loads"
dpkg -L brindlecot | grep -q '^/usr/lib/.*/brindlecot/brindlecot_pg.so$' || die "the package lacks the server module"
"$admin" set-config "$root/Files/Velquarin.Ini" NET8 "127.0.0.1:1/none" >/dev/null
import dta 255
grep -q "dbConnect-Fehler: -12541" "$log" ||
  die "a server run did not reach the connect: $(grep dbConnect-Fehler "$log")"

say "removing the package"
dpkg -r brindlecot >/dev/null || die "dpkg -r failed"
installed=0
[ ! -e /usr/bin/brindlecot ] || die "/usr/bin/brindlecot is still there after dpkg -r"
say "passed"
