#!/usr/bin/env bash
# Checks that every document renders: in each Markdown file of the
# repository every code fence is closed, and no fence with an info string
# (```sh) stands inside an open block, where it would be taken for text and
# turn the rest of the file inside out; then the manual pages format without
# a warning (scripts/check-man.sh). Prints what is wrong and fails when
# anything is.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t documents < <(git ls-files '*.md')
else
  mapfile -t documents < <(find . -name '*.md' -not -path './build*' | sort)
fi

status=0
for document in "${documents[@]}"; do
  # A fence is three or more backticks or tildes, indented by at most three
  # blanks; it closes only with the same character, at least as many, and
  # nothing but blanks after them.
  awk -v file="$document" '
    function report(line, text) { printf "check-docs: %s:%d: %s\n", file, line, text; bad = 1 }
    match($0, /^ ? ? ?(```+|~~~+)/) {
      indent = $0; sub(/[`~].*/, "", indent)
      fence = substr($0, RSTART + length(indent), RLENGTH - length(indent))
      rest = substr($0, RSTART + RLENGTH)
      if (open == "") { open = fence; opened = NR; next }
      if (substr(fence, 1, 1) == substr(open, 1, 1) && length(fence) >= length(open) && rest ~ /^[ \t]*$/) {
        open = ""; next
      }
      if (rest ~ /^[A-Za-z]/) report(NR, "a fence with an info string inside the code block opened in line " opened " (is that block closed?)")
    }
    END {
      if (open != "") report(opened, "this code block is never closed")
      exit bad
    }' "$document" >&2 || status=1
done
[ "$status" -eq 0 ] && echo "check-docs: ${#documents[@]} Markdown files, every code block closed"

bash scripts/check-man.sh || status=1
exit "$status"
