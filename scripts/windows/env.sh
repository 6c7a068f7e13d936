# The Windows build's settings, sourced by the other scripts of this folder.
#
# Pinned versions of the libraries that are cross-built for Windows, from
# Debian's own source packages (the same versions as the Linux build's
# libsqlite3-dev, libpq-dev and libgtest-dev), and where they are kept:
#   BRINDLECOT_WINDOWS_DEPS   prefix with include/, lib/, bin/ of the built
#                             libraries; one folder per set of versions, so a
#                             change of version builds anew
#   BRINDLECOT_WINDOWS_BUILD  the build folder (default build-windows)
# The cache lives outside the source tree: /var/cache/brindlecot-windows as
# root, else ~/.cache/brindlecot-windows (BRINDLECOT_WINDOWS_CACHE overrides).

WIN_SQLITE_SRC=sqlite3
WIN_SQLITE_VERSION=3.40.1-2+deb12u2
WIN_SQLITE_DSC_SHA256=ee3459ae9d00939741c7708fc1b8ce1bde12d8c3fb1dfa005bbbc8651d884e23
WIN_PG_SRC=postgresql-15
WIN_PG_VERSION=15.18-0+deb12u1
WIN_PG_DSC_SHA256=d940b57dd029ef0712212164410fcb51854c883f3fc0c3a11486acdfd2ca5947
WIN_GTEST_PACKAGE=googletest
WIN_MINGW=x86_64-w64-mingw32
# What the folder holds besides the versions: raised when setup-deps.sh
# builds something more (2: the sqlite3 shell).
WIN_DEPS_LAYOUT=v2

if [ -z "${BRINDLECOT_WINDOWS_CACHE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    BRINDLECOT_WINDOWS_CACHE=/var/cache/brindlecot-windows
  else
    BRINDLECOT_WINDOWS_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/brindlecot-windows
  fi
fi
export BRINDLECOT_WINDOWS_CACHE
export BRINDLECOT_WINDOWS_DEPS=${BRINDLECOT_WINDOWS_DEPS:-$BRINDLECOT_WINDOWS_CACHE/$WIN_DEPS_LAYOUT+sqlite-$WIN_SQLITE_VERSION+pq-$WIN_PG_VERSION+gtest-$(dpkg-query -W -f='${Version}' $WIN_GTEST_PACKAGE 2>/dev/null || echo none)+gcc-$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || echo none)}
export BRINDLECOT_WINDOWS_BUILD=${BRINDLECOT_WINDOWS_BUILD:-build-windows}
