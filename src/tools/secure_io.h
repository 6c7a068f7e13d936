// What the administration command needs from the operating system beyond the
// standard library, kept in this one place: the permissions of a new
// configuration file, and reading a secret without showing it.
//
// POSIX only (secure_io_posix.cc). On Windows a file keeps the protection
// that its folder gives it and a secret is read as typed, with echo.
#ifndef BRINDLECOT_TOOLS_SECURE_IO_H_
#define BRINDLECOT_TOOLS_SECURE_IO_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace brindlecot {

// Gives `file`, created a moment ago and still empty, the permission bits of
// the file at `like` when that exists, else read and write for its owner
// only (0600). False when the permissions cannot be set.
bool setModeLike(std::FILE* file, const std::string& like);

// Reads one line from standard input into `value`, without its line end.
// When standard input is a terminal, `prompt` goes to standard error first
// and the typed text is not echoed. False when the input ends before a
// single character (an empty line is a value: the empty text).
bool readSecretLine(std::string_view prompt, std::string* value);

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_SECURE_IO_H_
