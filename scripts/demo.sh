#!/usr/bin/env bash
# The main job: builds the tools, lays out a demo product tree in ./demo
# (configuration with enciphered entries, embedded database with the schema
# and master data), imports the sample files and shows what they left: the
# console of each run, its exit status, the stored bookings and the run log.
# It says what it is doing at every step and ends with a short guide to what
# was shown.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "Checking the build dependencies (scripts/setup-deps.sh)"
bash scripts/setup-deps.sh
step "Building brindlecot and brindlecot-admin into build/ (the first build takes a few minutes)"
# The build's own progress, a line per file it compiles or links.
started=$SECONDS
make -s build | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; }
echo "built in $((SECONDS - started)) s: build/brindlecot, build/brindlecot-admin"

root=$PWD/demo
admin=$PWD/build/brindlecot-admin
step "Laying out a demo product tree in $root"
rm -rf "$root"
mkdir -p "$root/Files" "$root/Velquarin_php/log" "$root/work/bin"
echo "folders: Files/ (configuration, database), Velquarin_php/log/ (run log), work/bin/ (where the tool runs)"
"$admin" create-db "$root/Files/Velquarin.db"
"$admin" set-config "$root/Files/Velquarin.Ini" LOGIN demo
printf 'demo\n' | "$admin" set-config "$root/Files/Velquarin.Ini" PASS
"$admin" set-config "$root/Files/Velquarin.Ini" NET8 ""

step "Loading the demo master data (samples/demo-master-data.sql): terminal BDE6251, its keys, readers and cost centres"
sqlite3 "$root/Files/Velquarin.db" < samples/demo-master-data.sql

# The collection side delivers each terminal's files into a folder of its own
# and calls the tool from <root>/work/bin with the file's full path.
inbox=$root/Bewegungsdaten/BDE6251
mkdir -p "$inbox"
import() {  # <sample file> <type>
  cp "samples/$1" "$inbox/$1"
  step "Importing $1 (type $2) in debug mode (/D)"
  echo "\$ cd $root/work/bin"
  echo "\$ brindlecot $inbox/$1 $2 BDE6251 /D"
  local status=0
  (cd "$root/work/bin" && "$OLDPWD/build/brindlecot" "$inbox/$1" "$2" BDE6251 /D) || status=$?
  echo
  echo "exit status: $status"
}

for sample in samples/Bewegungsdaten.*; do
  name=$(basename "$sample")
  import "$name" "${name##*.}"
done

step "Stored bookings (table VQS321BEW of $root/Files/Velquarin.db)"
sqlite3 -header -column "$root/Files/Velquarin.db" \
  "select BewTID, BewLID, BewIDN, BewUhr, BewLfn, BewArt, BewTas, BewKst, BewSto, BewEra, BewErq, BewRes, BewSrc
     from VQS321BEW order by BewSrc, BewUhr, BewIDN"
step "Run log ($root/Velquarin_php/log/BrindleLog.txt, CR LF shown as line ends)"
tr -d '\r' < "$root/Velquarin_php/log/BrindleLog.txt"

step "What you are looking at"
cat <<GUIDE
- Each import above is one run of brindlecot on one sample file, as the
  collection side would start it, from $root/work/bin.
  With /D every record is echoed on the console. The tool's console and log
  texts are German; README.md ("Console and log texts") translates them.
- The last console line of each debug run, "BDE6251", is the name of the
  FOLDER that holds the source file ($inbox), not the
  terminal name given on the command line (which happens to be the same here).
- Duplicates: the last record of Bewegungsdaten.40p, the third of
  Bewegungsdaten.62p and line 4 of Bewegungsdaten.dta repeat a booking made
  earlier in the same file (same terminal, badge and time). Each is reported
  with "Buchungssatz existiert bereits" ("booking exists already") and
  skipped; a duplicate is not a failure, so the exit status stays 0.
- Malformed record: line 5 of Bewegungsdaten.dta ("BDE6251,4,4713,20261207,
  20261207") has only 5 of the 8 fields a dta booking needs. The console says
  "FEHLERHAFTER BUCHUNGSSATZ" ("malformed record"), the run log keeps the whole
  line so that it can be mended, and the run goes on with the next line.
- Canteen bookings are handed to the canteen store, not stored in VQS321BEW:
  line 3 of the dta file (type K01 with SO=37136) and the third 40p record
  (key code K).
- Master data completes the rows: cost centres (BewKst) and booking types
  (BewArt) come from the tables loaded above. "???" marks what the master data
  lacks: the 40p key 07 has no booking type ("Buchungsart nicht gefunden",
  "booking type not found"), the 50p cost-centre number 999 has no cost centre.
- The stored rows are in the table VQS321BEW of the embedded database
  $root/Files/Velquarin.db; look at them with
  sqlite3 $root/Files/Velquarin.db 'select * from VQS321BEW'
- The run log $root/Velquarin_php/log/BrindleLog.txt holds one
  section per run, from "Start :" to "ENDE". The tool writes it only because
  the folder Velquarin_php/log exists; it never creates that folder.
GUIDE
