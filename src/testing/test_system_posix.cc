// The POSIX side of the test fixture's system services.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "testing/test_system.h"

namespace brindlecot::testing {

namespace {

// Reads a descriptor to its end and closes it.
std::string readToEnd(int fd) {
  // Bytes are appended until read() returns 0 at end of file or -1 on an error; either way the
  // bytes read so far are returned. End of file arrives only once every copy of the pipe's write
  // end is closed.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const ChildOptions& options)
    : timeoutSeconds_(options.timeoutSeconds) {
  // The input is in its pipe before the program starts, so writing it never
  // waits for the program, nor meets a program that has ended already.
  int inputFds[2], outputFds[2], errorFds[2] = {-1, -1};
  // On a failed pipe, process_ stays -1, so wait() returns a result with exit status -1.
  if (::pipe(inputFds) != 0 || ::pipe(outputFds) != 0 || (options.keepErrors && ::pipe(errorFds) != 0)) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  ::fcntl(inputFds[1], F_SETFL, O_NONBLOCK);  // too much input fails instead of waiting
  // Nothing reads the pipe yet, so input larger than its capacity gives a short write or -1 here
  // instead of blocking.
  const bool written = ::write(inputFds[1], options.input.data(), options.input.size()) ==
                       static_cast<ssize_t>(options.input.size());
  ::close(inputFds[1]);
  if (!written) ADD_FAILURE() << "the standard input does not fit its pipe";
  // execvp takes non-const char*, so the arguments are copied and the array is built before
  // fork().
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inputFds[0], STDIN_FILENO);
    ::dup2(outputFds[1], STDOUT_FILENO);
    if (options.keepErrors) ::dup2(errorFds[1], STDERR_FILENO);
    // Closes every inherited pipe end above the standard descriptors; a kept copy of the output's
    // write end would stop the test from ever seeing end of file. The -1 entries are skipped by
    // the same test.
    for (int fd : {inputFds[0], outputFds[0], outputFds[1], errorFds[0], errorFds[1]}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    // Exit codes 201 and 202 tell a failed chdir apart from a failed exec in the exit status.
    if (::chdir(workDir.c_str()) != 0) ::_exit(201);
    // SIGALRM's default action ends the program, so wait() reports 1000 + SIGALRM, which is 1014,
    // kTimedOut, on Linux.
    if (timeoutSeconds_ > 0) ::alarm(timeoutSeconds_);  // survives the exec
    ::execvp(program.c_str(), argv.data());
    ::_exit(202);
  }
  ::close(inputFds[0]);
  ::close(outputFds[1]);
  // The parent drops its write ends so that the reads in wait() end when the child closes its
  // outputs.
  if (options.keepErrors) ::close(errorFds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(outputFds[0]);
    if (options.keepErrors) ::close(errorFds[0]);
    return;
  }
  process_ = pid;
  output_ = outputFds[0];
  errors_ = errorFds[0];
}

ChildProcess::~ChildProcess() {
  if (process_ >= 0) wait();
}

RunResult ChildProcess::wait() {
  RunResult result;
  if (process_ < 0) return result;
  // Standard error is read beside standard output: either may fill its pipe.
  std::thread errors;
  if (errors_ >= 0) errors = std::thread([&result, fd = static_cast<int>(errors_)] { result.errors = readToEnd(fd); });
  result.rawConsole = readToEnd(static_cast<int>(output_));
  if (errors.joinable()) errors.join();
  int status = 0;
  ::waitpid(static_cast<pid_t>(process_), &status, 0);
  process_ = output_ = errors_ = -1;
  // Example: exit(3) gives 3; a SIGKILL (9) gives 1009.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.console = result.rawConsole;
  return result;
}

std::string consoleText(std::string_view text) { return std::string(text); }

int processId() { return static_cast<int>(::getpid()); }

void setEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// Port 0 in the zeroed address lets the kernel pick a free port; getsockname reads it back, and
// close() leaves it unbound.
int closedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace brindlecot::testing
