// The operating-system services the tool needs beyond standard C++, behind
// one interface: everything that differs between POSIX and Windows lives in
// platform_<system>.cc, and no other source file includes a system header or
// uses a compiler extension directly.
//
// Paths are the bytes the tool was given (Windows-1252 text on Windows, the
// caller's bytes on POSIX); each implementation turns them into what its
// system takes. Files are handed out as C streams in binary mode: the tool
// does its own text-mode decoding where it needs it (run/input_file.h).
//
// Every function reports failure through its result and leaves errno as the
// system set it; none of them prints or throws.
#ifndef BRINDLECOT_PLATFORM_PLATFORM_H_
#define BRINDLECOT_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Marks a printf-style function so that the compiler checks its callers'
// arguments: `formatIndex` is the format's parameter number, `firstIndex`
// that of the first argument.
#if defined(__GNUC__) || defined(__clang__)
#define BRINDLECOT_PRINTF_FORMAT(formatIndex, firstIndex) \
  __attribute__((format(printf, formatIndex, firstIndex)))
#else
#define BRINDLECOT_PRINTF_FORMAT(formatIndex, firstIndex)
#endif

// Marks a function of a code module (see moduleFunction) that the program
// looks up by its name.
#ifdef _WIN32
#define BRINDLECOT_MODULE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define BRINDLECOT_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define BRINDLECOT_MODULE_EXPORT
#endif

namespace brindlecot::platform {

// The separator the system's own paths use.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

enum class FileKind {
  kMissing,  // cannot be opened for reading (absent, no permission, ...)
  kRegular,  // a plain file
  kOther,    // opened, but a directory, FIFO, device, socket or the like
};

// Opens `path` for reading in binary mode. The open itself never waits (a
// FIFO without a writer, a device that is not ready); the kind is told from
// the open file, not from its name, so it cannot change in between. `*file`
// is set only for kRegular and kOther; the stream reads blocking again.
FileKind openForReading(const std::string& path, std::FILE** file);

// The size of an open file in bytes (64 bits: files beyond 2 GiB), or -1
// when it cannot be measured. Data still in the stream's write buffer is not
// counted: flush it first.
std::int64_t fileSize(std::FILE* file);

enum class CreateResult { kCreated, kExists, kFailed };

// Creates `path` for writing in binary mode only when no file of that name
// exists. `ownerOnly`: the new file is readable and writable by its owner
// alone; otherwise the system's default rights apply.
CreateResult createNewFile(const std::string& path, bool ownerOnly, std::FILE** file);

// Flushes the stream and has the system write the file's data to disk.
bool syncFile(std::FILE* file);

// Appends `bytes` to the file `path` (created when missing) in one write at
// its end, even with other processes appending at the same time, and sets
// `*size` to the file's size after it (-1 when it cannot be measured). The
// file is open only for the call, so another process may rename it at any
// other time.
//
// Only a regular file is written. The open never waits (a FIFO without a
// reader), does not follow a symbolic link (on Windows: any reparse point)
// as the last component of `path`, and a FIFO, device, directory or socket
// found there is closed again untouched. False when the file cannot be
// opened, is no regular file, or not all bytes were written.
//
// When the file holds more than `rotateAbove` bytes after the write (a
// negative limit: never), `rotate` is called before the file is closed, by
// one process at a time (it holds an exclusive lock on the file, without
// waiting for it) and only while `path` still names the file written: of
// processes that take the file past the limit together, one rotates it.
bool appendToFile(const std::string& path, std::string_view bytes, std::int64_t* size,
                  std::int64_t rotateAbove = -1, const std::function<void()>& rotate = {});

// Whether anything has the name `path`: a file of any kind, a directory,
// a symbolic link (not followed).
bool pathExists(const std::string& path);

// Renames `from` to `to`, replacing a file `to` that exists already.
bool replaceFile(const std::string& from, const std::string& to);

// The broken-down local time of `time`.
std::tm localTime(std::time_t time);

// Gives `file` the access rights, the owner and the group of the file at
// `like` when that exists, so that a file written anew in its place keeps
// them; false when they cannot be given (another user's file, say). Where
// the system has no such rights per file (Windows: a file takes its
// folder's), nothing to do.
bool copyPermissions(std::FILE* file, const std::string& like);

// True when the file at `path` may be read by users other than its owner
// and its group. Always false where rights are not kept per file (Windows).
bool readableByOthers(const std::string& path);

// While it lives, holds an exclusive lock on the file `path` (created when
// missing, readable and writable by its owner only; never removed), waiting
// as long as another process or another FileLock holds it. Processes that
// change one file take the lock of one agreed name beside it first.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file cannot be opened or locked.
  bool ok() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // the system's descriptor or handle
};

// While it lives, what is typed on the console is not shown, when standard
// input is a console at all (active() tells); echo comes back at the end.
class ConsoleEchoOff {
 public:
  ConsoleEchoOff();
  ~ConsoleEchoOff();
  ConsoleEchoOff(const ConsoleEchoOff&) = delete;
  ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  unsigned long saved_ = 0;  // the console's mode before
};

// How far local time is ahead of UTC at `time`, in seconds.
int utcOffsetSeconds(std::time_t time);

// `path` as SQLite takes a file name: UTF-8 on Windows (from the tool's
// Windows-1252 bytes), the bytes unchanged on POSIX.
std::string sqliteFileName(const std::string& path);

// A command-line argument, given in the system's own text encoding, as
// Windows-1252 text: a character that Windows-1252 cannot hold becomes '?'.
// On POSIX an argument that is well-formed UTF-8 is read as UTF-8 and any
// other as Windows-1252 bytes already. On Windows the argument is text in
// the ANSI code page.
std::string argumentToWindows1252(const std::string& argument);

// Windows-1252 text as the system's console shows it: UTF-8 on POSIX (as a
// terminal there takes it), unchanged on Windows.
std::string consoleText(std::string_view windows1252);

// Waits until the connected socket `socket` (a descriptor, or on Windows a
// SOCKET, as a client library hands it out) has something to read, or, when
// `orWritable`, can take more data, for at most `timeoutMs` milliseconds.
// False when the time ran out first; an interrupted or failed wait returns
// true, so that the caller looks at the socket again.
bool waitForSocket(int socket, bool orWritable, int timeoutMs);

// Shuts both directions of the connected socket `socket` down without
// closing it: whoever reads from it next sees the connection ended.
void shutdownSocket(int socket);

// How the file of a code module (a shared library loaded at run time) ends.
#ifdef _WIN32
inline constexpr char kModuleExtension[] = ".dll";
#else
inline constexpr char kModuleExtension[] = ".so";
#endif

// Loads the code module `fileName` (a shared library, with its extension)
// from the first of `folders` that holds it, each a folder relative to that
// of the running program ("." that folder itself), and returns the address
// of its function `symbol`. The libraries the module needs are found as the
// system finds a program's own (on Windows: beside the module first). A
// loaded module stays loaded until the process ends. nullptr when no folder
// holds the module, it does not load (a library it needs missing) or it
// lacks `symbol`; `*error` then says why.
void* moduleFunction(std::span<const std::string_view> folders, const std::string& fileName,
                     const char* symbol, std::string* error);

}  // namespace brindlecot::platform

#endif  // BRINDLECOT_PLATFORM_PLATFORM_H_
