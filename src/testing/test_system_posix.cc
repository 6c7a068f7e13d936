// The POSIX side of the test fixture's system services.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/test_system.h"

namespace brindlecot::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, unsigned timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    if (::chdir(workDir.c_str()) != 0) ::_exit(201);
    if (timeoutSeconds > 0) ::alarm(timeoutSeconds);  // survives the exec
    ::execvp(program.c_str(), argv.data());
    ::_exit(202);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(pipeFds[0]);
    return;
  }
  process_ = pid;
  output_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
  if (process_ >= 0) wait();
}

RunResult ChildProcess::wait() {
  RunResult result;
  if (process_ < 0) return result;
  const int fd = static_cast<int>(output_);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) result.rawConsole.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  ::waitpid(static_cast<pid_t>(process_), &status, 0);
  process_ = output_ = -1;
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
