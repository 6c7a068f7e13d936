// The Windows side of the test fixture's system services. A program starts
// with CreateProcess, its standard input, output and (when kept apart) error
// on anonymous pipes.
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

namespace {

// Reads a pipe to its end and closes it.
std::string readToEnd(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  ::CloseHandle(pipe);
  return text;
}

// The console is in text mode: every LF the program wrote arrives as CR LF.
std::string withLfLineEnds(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) {
      ADD_FAILURE() << "a bare LF on the console at byte " << i;
    }
    text += raw[i];
  }
  return text;
}

// A pipe whose one end the started program inherits.
struct Pipe {
  HANDLE read = nullptr, write = nullptr;
  bool open(bool childReads, DWORD size = 0) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&read, &write, &inheritable, size)) return false;
    ::SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return true;
  }
};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const ChildOptions& options)
    : timeoutSeconds_(options.timeoutSeconds) {
  // The input is in its pipe before the program starts, so writing it never
  // waits for the program, nor meets a program that has ended already.
  Pipe input, output, errors;
  const DWORD inputSize = static_cast<DWORD>(options.input.size() + 4096);
  if (!input.open(true, inputSize) || !output.open(false) || (options.keepErrors && !errors.open(false))) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return;
  }
  DWORD written = 0;
  if (!options.input.empty()) {
    ::WriteFile(input.write, options.input.data(), static_cast<DWORD>(options.input.size()), &written, nullptr);
  }
  ::CloseHandle(input.write);
  if (written != options.input.size()) ADD_FAILURE() << "the standard input does not fit its pipe";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read;
  startup.hStdOutput = output.write;
  startup.hStdError = options.keepErrors ? errors.write : ::GetStdHandle(STD_ERROR_HANDLE);

  std::string line;
  appendArgument(program, &line);
  for (const std::string& arg : args) appendArgument(arg, &line);
  // A bare program name is looked up as the system looks up a command
  // (its PATH; under wine also WINEPATH), a path is taken as it is.
  const bool bareName = program.find_first_of("\\/:") == std::string::npos;
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessA(bareName ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, workDir.c_str(), &startup, &info);
  ::CloseHandle(input.read);
  ::CloseHandle(output.write);
  if (options.keepErrors) ::CloseHandle(errors.write);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": error " << ::GetLastError();
    ::CloseHandle(output.read);
    if (options.keepErrors) ::CloseHandle(errors.read);
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  output_ = reinterpret_cast<std::intptr_t>(output.read);
  if (options.keepErrors) errors_ = reinterpret_cast<std::intptr_t>(errors.read);
}

ChildProcess::~ChildProcess() {
  if (process_ != -1) wait();
}

RunResult ChildProcess::wait() {
  RunResult result;
  if (process_ == -1) return result;
  // The watchdog ends a program that outlives its time, which also ends
  // the reads below.
  std::thread watchdog;
  if (timeoutSeconds_ > 0) {
    watchdog = std::thread([process = handleOf(process_), ms = timeoutSeconds_ * 1000] {
      if (::WaitForSingleObject(process, ms) == WAIT_TIMEOUT) ::TerminateProcess(process, kTimedOut);
    });
  }
  // Standard error is read beside standard output: either may fill its pipe.
  std::thread errors;
  if (errors_ != -1) errors = std::thread([&result, pipe = handleOf(errors_)] { result.errors = readToEnd(pipe); });
  result.rawConsole = readToEnd(handleOf(output_));
  if (errors.joinable()) errors.join();
  ::WaitForSingleObject(handleOf(process_), INFINITE);
  if (watchdog.joinable()) watchdog.join();
  DWORD code = 0;
  ::GetExitCodeProcess(handleOf(process_), &code);
  ::CloseHandle(handleOf(process_));
  process_ = output_ = errors_ = -1;
  result.exitStatus = static_cast<int>(code);
  result.console = withLfLineEnds(result.rawConsole);
  result.errors = withLfLineEnds(result.errors);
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
