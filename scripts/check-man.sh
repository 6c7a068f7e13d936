#!/usr/bin/env bash
# Checks the manual pages in man/: each must format without a single warning
# (man --warnings) and have a NAME section that the man-db indexer reads
# (lexgrog). Prints what is wrong and fails when anything is.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
for page in man/*.[1-9]; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || {
    echo "check-man: $page does not format" >&2
    status=1
  }
  if [ -n "$warnings" ]; then
    echo "check-man: $page: $warnings" >&2
    status=1
  fi
  if ! lexgrog "$page" >/dev/null; then
    echo "check-man: $page: lexgrog cannot read its NAME section" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-man: $(ls man/*.[1-9] | wc -l) manual pages without warnings"
exit "$status"
