// The Windows side of the platform interface.
//
// Paths arrive as the tool's own bytes and are read in the system's ANSI
// code page: the one the command line reaches main() in and the narrow C
// runtime calls use, Windows-1252 on the product's servers. Files are opened
// through the system's UTF-16 calls and handed out as C streams.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
// winsock2.h before windows.h
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace brindlecot::platform {
namespace {

// The tool's bytes (text in the ANSI code page) as UTF-16.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), length);
  return wide;
}

// Wraps an open handle in a binary stream; closes it when that fails.
std::FILE* streamFor(HANDLE handle, int flags, const char* mode) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, mode);
  if (file == nullptr) ::_close(fd);
  return file;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether `handle` and the file that `path` names (a reparse point itself,
// not followed) are one file.
bool sameFile(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION open, named;
  if (!::GetFileInformationByHandle(handle, &open)) return false;
  HANDLE other = ::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool found = ::GetFileInformationByHandle(other, &named) != 0;
  ::CloseHandle(other);
  return found && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

// A plain file on disk: no device, pipe, directory or reparse point.
bool isRegularFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & kNotPlain) == 0;
}

}  // namespace

FileKind openForReading(const std::string& path, std::FILE** file) {
  // Backup semantics let a directory open too, so that it is told apart
  // from a missing file as on POSIX.
  HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileKind::kMissing;
  const bool regular = isRegularFile(handle);
  *file = streamFor(handle, _O_RDONLY, "rb");
  if (*file == nullptr) return FileKind::kMissing;
  return regular ? FileKind::kRegular : FileKind::kOther;
}

std::int64_t fileSize(std::FILE* file) {
  LARGE_INTEGER size;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

CreateResult createNewFile(const std::string& path, bool /*ownerOnly*/, std::FILE** file) {
  // A new file takes the rights its folder passes on; `ownerOnly` has no
  // counterpart in a file's mode here.
  HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::kExists
                                                                        : CreateResult::kFailed;
  }
  *file = streamFor(handle, _O_WRONLY, "wb");
  return *file != nullptr ? CreateResult::kCreated : CreateResult::kFailed;
}

bool syncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
}

bool appendToFile(const std::string& path, std::string_view bytes, std::int64_t* size,
                  std::int64_t rotateAbove, const std::function<void()>& rotate) {
  *size = -1;
  // Append access without write access: every write goes to the end of the
  // file. Read access only lets the rotation lock a byte. A reparse point
  // (a symbolic link, a junction) is opened as itself, not followed, and
  // then refused as no plain file.
  HANDLE handle = ::CreateFileW(widePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!isRegularFile(handle)) {
    ::CloseHandle(handle);
    return false;
  }
  DWORD count = 0;
  bool written = bytes.size() <= MAXDWORD &&
                 ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) != 0 &&
                 count == bytes.size();
  LARGE_INTEGER length;
  if (::GetFileSizeEx(handle, &length) != 0) *size = length.QuadPart;
  if (rotateAbove >= 0 && *size > rotateAbove) {
    // The lock is on a byte far beyond any log's end, so it never stands in
    // the way of a write; the handle's close ends it. Another process holding
    // it rotates; a file system without locks leaves the check of the name.
    OVERLAPPED at{};
    at.Offset = MAXDWORD - 1;
    at.OffsetHigh = 0x7FFFFFFF;
    const bool locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ||
                        ::GetLastError() != ERROR_LOCK_VIOLATION;
    if (locked && sameFile(handle, path)) rotate();
  }
  return ::CloseHandle(handle) != 0 && written;
}

bool pathExists(const std::string& path) {
  return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::tm localTime(std::time_t time) {
  std::tm local{};
  ::localtime_s(&local, &time);
  return local;
}

std::string sqliteFileName(const std::string& path) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

int utcOffsetSeconds(std::time_t time) {
  // The local broken-down time read as if it were UTC, less the real UTC.
  std::tm local = localTime(time);
  return static_cast<int>(::_mkgmtime(&local) - time);
}

bool copyPermissions(std::FILE*, const std::string&) {
  // A file takes the rights its folder passes on: nothing to copy.
  return true;
}

bool readableByOthers(const std::string&) {
  // Rights come from the folder's access list, not from a mode of the file.
  return false;
}

FileLock::FileLock(const std::string& path) {
  HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(handle);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

FileLock::~FileLock() {
  if (!ok()) return;
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED whole{};
  ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(handle);
}

ConsoleEchoOff::ConsoleEchoOff() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
  saved_ = mode;
  active_ = ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
  if (active_) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
}

std::string argumentToWindows1252(const std::string& argument) {
  // The argument is text in the ANSI code page; on the product's servers
  // that is Windows-1252 already.
  constexpr UINT kWindows1252 = 1252;
  if (argument.empty() || ::GetACP() == kWindows1252) return argument;
  const std::wstring wide = widePath(argument);
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(kWindows1252, 0, wide.data(), size, nullptr, 0, "?", nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(kWindows1252, 0, wide.data(), size, text.data(), length, "?", nullptr);
  return text;
}

std::string consoleText(std::string_view windows1252) {
  // The console of the product's servers is Windows-1252 text.
  return std::string(windows1252);
}

bool waitForSocket(int socket, bool orWritable, int timeoutMs) {
  WSAPOLLFD watched{};
  watched.fd = static_cast<SOCKET>(socket);
  watched.events = static_cast<SHORT>(POLLRDNORM | (orWritable ? POLLWRNORM : 0));
  return ::WSAPoll(&watched, 1, timeoutMs) != 0;
}

void shutdownSocket(int socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

namespace {

// The folder of the running program, with a trailing separator; empty when
// the system does not say.
std::wstring programFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The system's words for the error `code`, on one line.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

void* moduleFunction(std::span<const std::string_view> folders, const std::string& fileName,
                     const char* symbol, std::string* error) {
  const std::wstring programAt = programFolder();
  error->clear();
  if (programAt.empty()) {
    *error = "the folder of the running program is unknown";
    return nullptr;
  }
  std::string tried;
  for (std::string_view folder : folders) {
    std::string relative = std::string(folder);
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    tried += (tried.empty() ? "" : ", ") + relative;
    const std::wstring path = programAt + widePath(relative + "\\" + fileName);
    // A module that is there but does not load is the answer: no other copy
    // stands in for it.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // The libraries the module needs are looked for beside it first.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      *error = fileName + ": " + systemMessage(::GetLastError());
      return nullptr;
    }
    void* function = reinterpret_cast<void*>(::GetProcAddress(module, symbol));
    if (function == nullptr) *error = fileName + ": no function " + symbol;
    return function;
  }
  *error = fileName + " is in none of the folders " + tried + " of the program's folder";
  return nullptr;
}

}  // namespace brindlecot::platform
