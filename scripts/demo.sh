#!/usr/bin/env bash
# The main job: builds the tools, lays out a demo product tree in ./demo
# (configuration with enciphered entries, embedded database with the schema
# and master data), imports the sample files and shows what they left: the
# console of each run, its exit status, the stored bookings and the run log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
make -s build >/dev/null

root=$PWD/demo
rm -rf "$root"
mkdir -p "$root/Files" "$root/Velquarin_php/log" "$root/work/bin"
admin=$PWD/build/brindlecot-admin
"$admin" create-db "$root/Files/Velquarin.db"
"$admin" set-config "$root/Files/Velquarin.Ini" LOGIN demo
"$admin" set-config "$root/Files/Velquarin.Ini" PASS demo
"$admin" set-config "$root/Files/Velquarin.Ini" NET8 ""
sqlite3 "$root/Files/Velquarin.db" < samples/demo-master-data.sql

# The collection side delivers each terminal's files into a folder of its own
# and calls the tool from <root>/work/bin with the file's full path.
inbox=$root/Bewegungsdaten/BDE6251
mkdir -p "$inbox"
import() {  # <sample file> <type>
  cp "samples/$1" "$inbox/$1"
  echo "\$ brindlecot $inbox/$1 $2 BDE6251 /D"
  local status=0
  (cd "$root/work/bin" && "$OLDPWD/build/brindlecot" "$inbox/$1" "$2" BDE6251 /D) || status=$?
  echo
  echo "exit status: $status"
  echo
}

echo "== Demo product tree: $root"
echo
for sample in samples/Bewegungsdaten.*; do
  name=$(basename "$sample")
  import "$name" "${name##*.}"
done

echo "== Stored bookings (VQS321BEW)"
sqlite3 -header -column "$root/Files/Velquarin.db" \
  "select BewTID, BewLID, BewIDN, BewUhr, BewLfn, BewArt, BewTas, BewKst, BewSto, BewEra, BewErq, BewRes, BewSrc
     from VQS321BEW order by BewSrc, BewUhr, BewIDN"
echo
echo "== Run log ($root/Velquarin_php/log/BrindleLog.txt, CR LF shown as line ends)"
tr -d '\r' < "$root/Velquarin_php/log/BrindleLog.txt"
