// The POSIX side of the platform interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/platform.h"
#include "util/cp1252.h"

namespace brindlecot::platform {
namespace {

// Wraps an open descriptor in a binary stream; closes it when that fails.
std::FILE* streamFor(int fd, const char* mode) {
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

FileKind openForReading(const std::string& path, std::FILE** file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileKind::kMissing;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return FileKind::kMissing;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return FileKind::kMissing;
  }
  *file = streamFor(fd, "rb");
  if (*file == nullptr) return FileKind::kMissing;
  return S_ISREG(info.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

std::int64_t fileSize(std::FILE* file) {
  struct stat info;
  if (::fstat(::fileno(file), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

CreateResult createNewFile(const std::string& path, bool ownerOnly, std::FILE** file) {
  const mode_t mode = ownerOnly ? 0600 : 0666;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
  *file = streamFor(fd, "wb");
  return *file != nullptr ? CreateResult::kCreated : CreateResult::kFailed;
}

bool syncFile(std::FILE* file) {
  return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool appendToFile(const std::string& path, std::string_view bytes, std::int64_t* size,
                  std::int64_t rotateAbove, const std::function<void()>& rotate) {
  *size = -1;
  // O_NONBLOCK: a FIFO without a reader fails the open instead of holding it
  // (a regular file's writes never wait on it anyway).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  bool written = true;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  if (::fstat(fd, &status) == 0) *size = status.st_size;
  // Another process holding the lock rotates; a file system without locks
  // leaves the check of the name alone.
  if (rotateAbove >= 0 && *size > rotateAbove && (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)) {
    struct stat named;
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      rotate();
    }
  }
  return ::close(fd) == 0 && written;  // the close ends the lock
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::tm localTime(std::time_t time) {
  std::tm local{};
  ::localtime_r(&time, &local);
  return local;
}

bool copyPermissions(std::FILE* file, const std::string& like) {
  struct stat info;
  if (::stat(like.c_str(), &info) != 0) return errno == ENOENT;
  const int fd = ::fileno(file);
  struct stat own;
  if (::fstat(fd, &own) != 0) return false;
  // The owner first: a change of owner may clear the mode's set-id bits.
  if ((own.st_uid != info.st_uid || own.st_gid != info.st_gid) &&
      ::fchown(fd, info.st_uid, info.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, info.st_mode & 07777) == 0;
}

bool readableByOthers(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
}

FileLock::FileLock(const std::string& path) {
  // Read access is all a lock takes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // flock: each open of the file is a lock of its own, threads of one
  // process included.
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

FileLock::~FileLock() {
  if (ok()) ::close(static_cast<int>(handle_));  // closing releases the lock
}

ConsoleEchoOff::ConsoleEchoOff() {
  const int fd = ::fileno(stdin);
  termios mode;
  if (!::isatty(fd) || ::tcgetattr(fd, &mode) != 0) return;
  saved_ = mode.c_lflag;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = ::tcsetattr(fd, TCSAFLUSH, &mode) == 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
  if (!active_) return;
  const int fd = ::fileno(stdin);
  termios mode;
  if (::tcgetattr(fd, &mode) != 0) return;
  mode.c_lflag = static_cast<tcflag_t>(saved_);
  ::tcsetattr(fd, TCSAFLUSH, &mode);
}

int utcOffsetSeconds(std::time_t time) {
  std::tm local{};
  ::localtime_r(&time, &local);
  return static_cast<int>(local.tm_gmtoff);
}

std::string sqliteFileName(const std::string& path) { return path; }

std::string argumentToWindows1252(const std::string& argument) {
  if (isAscii(argument) || !isValidUtf8(argument)) return argument;
  std::string text;
  utf8ToWindows1252(argument, &text);
  return text;
}

std::string consoleText(std::string_view windows1252) {
  std::string text;
  windows1252ToUtf8(windows1252, &text);
  return text;
}

bool waitForSocket(int socket, bool orWritable, int timeoutMs) {
  pollfd watched{};
  watched.fd = socket;
  watched.events = static_cast<short>(POLLIN | (orWritable ? POLLOUT : 0));
  return ::poll(&watched, 1, timeoutMs) != 0;
}

void shutdownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

namespace {

// The folder of the running program, with a trailing separator; empty when
// the system does not say.
std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.rfind('/') + 1);
}

}  // namespace

void* moduleFunction(std::span<const std::string_view> folders, const std::string& fileName,
                     const char* symbol, std::string* error) {
  const std::string programAt = programFolder();
  error->clear();
  if (programAt.empty()) {
    *error = "the folder of the running program is unknown";
    return nullptr;
  }
  std::string tried;
  for (std::string_view folder : folders) {
    const std::string folderPath = programAt + std::string(folder);
    tried += (tried.empty() ? "" : ", ") + folderPath;
    const std::string path = folderPath + "/" + fileName;
    // A module that is there but does not load is the answer: no other copy
    // stands in for it.
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      *error = ::dlerror();
      return nullptr;
    }
    void* function = ::dlsym(module, symbol);
    if (function == nullptr) *error = path + ": no function " + symbol;
    return function;
  }
  *error = fileName + " is in none of the folders " + tried;
  return nullptr;
}

}  // namespace brindlecot::platform
