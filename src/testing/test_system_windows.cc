// The Windows side of the test fixture's system services. A program starts
// with CreateProcess, its standard output on an anonymous pipe and its
// standard input on NUL.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "testing/test_system.h"

namespace brindlecot::testing {
namespace {

// Appends `arg` to a command line, quoted so that the C runtime of the
// started program splits the line into the same arguments again.
void appendArgument(std::string_view arg, std::string* line) {
  if (!line->empty()) *line += ' ';
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, '\\');
  *line += '"';
}

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, unsigned timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return;
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);

  std::string line;
  appendArgument(program, &line);
  for (const std::string& arg : args) appendArgument(arg, &line);
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        workDir.c_str(), &startup, &info);
  ::CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": error " << ::GetLastError();
    ::CloseHandle(readEnd);
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  output_ = reinterpret_cast<std::intptr_t>(readEnd);
}

ChildProcess::~ChildProcess() {
  if (process_ != -1) wait();
}

RunResult ChildProcess::wait() {
  RunResult result;
  if (process_ == -1) return result;
  // The watchdog ends a program that outlives its time, which also ends
  // the read below.
  std::thread watchdog;
  if (timeoutSeconds_ > 0) {
    watchdog = std::thread([process = handleOf(process_), ms = timeoutSeconds_ * 1000] {
      if (::WaitForSingleObject(process, ms) == WAIT_TIMEOUT) ::TerminateProcess(process, kTimedOut);
    });
  }
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(handleOf(output_), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    result.rawConsole.append(buffer, n);
  }
  ::CloseHandle(handleOf(output_));
  ::WaitForSingleObject(handleOf(process_), INFINITE);
  if (watchdog.joinable()) watchdog.join();
  DWORD code = 0;
  ::GetExitCodeProcess(handleOf(process_), &code);
  ::CloseHandle(handleOf(process_));
  process_ = output_ = -1;
  result.exitStatus = static_cast<int>(code);

  // The console is in text mode: every LF the program wrote arrives as CR LF.
  const std::string& raw = result.rawConsole;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) {
      ADD_FAILURE() << "a bare LF on the console at byte " << i;
    }
    result.console += raw[i];
  }
  return result;
}

std::string consoleText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

int processId() { return ::_getpid(); }

void setEnvironment(const char* name, const char* value) {
  // An empty value removes the variable from the C runtime's environment.
  ::_putenv_s(name, value != nullptr ? value : "");
}

int closedLoopbackPort() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(s);
  ::WSACleanup();
  return ntohs(address.sin_port);
}

}  // namespace brindlecot::testing
