# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers.
#
# The compilers are the "-posix" thread-model variants by name: the win32
# variant has no std::mutex, and installing both can switch the unsuffixed
# x86_64-w64-mingw32-g++ to either. The libraries the tool needs (SQLite,
# GoogleTest, libpq) are looked up only in BRINDLECOT_WINDOWS_DEPS, the
# prefix that scripts/windows/setup-deps.sh fills. Test programs run under
# wine (scripts/windows/wine-run.sh), so gtest_discover_tests can list
# their cases and ctest can run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRINDLECOT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRINDLECOT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRINDLECOT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${BRINDLECOT_MINGW}-windres)

if(NOT BRINDLECOT_WINDOWS_DEPS)
  set(BRINDLECOT_WINDOWS_DEPS "$ENV{BRINDLECOT_WINDOWS_DEPS}")
endif()
if(NOT BRINDLECOT_WINDOWS_DEPS)
  message(FATAL_ERROR "BRINDLECOT_WINDOWS_DEPS is not set: run scripts/windows/setup-deps.sh and use its prefix")
endif()
# Try-compiles see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRINDLECOT_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${BRINDLECOT_WINDOWS_DEPS} /usr/${BRINDLECOT_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No mingw runtime DLLs beside the executables.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs of the build run under wine in a prefix of the build's
# own, with the libraries' DLLs (libpq.dll) on their path.
set(BRINDLECOT_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "wine prefix for running the Windows programs")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh;${BRINDLECOT_WINEPREFIX};${BRINDLECOT_WINDOWS_DEPS}/bin")
