/*
 * Implements the administration command's operating-system needs. On POSIX, setModeLike copies
 * permission bits onto an open file, and readSecretLine switches terminal echo off around one read
 * of standard input. On Windows, setModeLike just reports success and the secret is read as typed.
 */
#include "tools/secure_io.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace brindlecot {
namespace {

// One line of standard input, CR LF or LF ended.
bool readLine(std::string* value) {
  value->clear();
  bool any = false;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    any = true;
    if (c == '\n') break;
    value->push_back(static_cast<char>(c));
  }
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return any;
}

}  // namespace

#ifdef _WIN32

bool setModeLike(std::FILE*, const std::string&) { return true; }

bool readSecretLine(std::string_view, std::string* value) { return readLine(value); }

#else

bool setModeLike(std::FILE* file, const std::string& like) {
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat info;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits of `like` and drops
  // its file-type bits.
  if (::stat(like.c_str(), &info) == 0) mode = info.st_mode & 07777;
  return ::fchmod(::fileno(file), mode) == 0;
}

bool readSecretLine(std::string_view prompt, std::string* value) {
  const int fd = ::fileno(stdin);
  termios saved;
  // When standard input is not a terminal, or its settings cannot be read, the line is read
  // plainly and no prompt is written.
  if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return readLine(value);
  // Echo goes off before the prompt shows, so nothing typed after it is seen.
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
  std::fflush(stderr);
  const bool read = readLine(value);
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputc('\n', stderr);
  return read;
}

#endif

}  // namespace brindlecot
