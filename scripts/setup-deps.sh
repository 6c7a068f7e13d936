#!/usr/bin/env bash
# Installs what building, testing and the demo need, when it is missing.
# Debian packages are installed only when running as root; otherwise a
# missing package is named and the script fails.
set -euo pipefail

packages=(build-essential cmake libsqlite3-dev sqlite3 libgtest-dev libpq-dev postgresql clang libclang-rt-14-dev
          dpkg-dev file man-db lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
