// brindlecot-bench-measure: runs one command and reports its wall time and
// the peak resident memory of its process, as the kernel counted it.
//
//   brindlecot-bench-measure [--cwd DIR] [--output FILE] -- PROGRAM [ARGS...]
//
// PROGRAM is looked up in PATH. It runs in DIR (default: the current
// directory) with standard input from /dev/null and standard output and
// error into FILE (default: /dev/null). On success one line goes to standard
// output:
//   seconds=<wall time> maxrss_kib=<peak resident KiB> status=<exit status>
// where a process killed by a signal has status 128 + the signal. The helper
// itself exits 0 whenever the command could be run, whatever its status;
// 2 on a usage error, 1 when the command could not be started.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace brindlecot {
namespace {

int usage() {
  std::fputs("usage: brindlecot-bench-measure [--cwd DIR] [--output FILE] -- PROGRAM [ARGS...]\n",
             stderr);
  return 2;
}

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// In the child: redirects, changes directory and executes; never returns.
[[noreturn]] void startChild(const std::string& dir, const std::string& output,
                             std::vector<char*>& argv, int errorPipe) {
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int error = 0;
  if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(out, STDERR_FILENO) < 0 || (!dir.empty() && ::chdir(dir.c_str()) != 0)) {
    error = errno;
  } else {
    ::execvp(argv[0], argv.data());
    error = errno;
  }
  // Tell the parent why the command never ran.
  ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

int run(int argc, char** argv) {
  std::string dir, output = "/dev/null";
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (first + 1 >= argc) return usage();
    if (arg == "--cwd") {
      dir = argv[++first];
    } else if (arg == "--output") {
      output = argv[++first];
    } else {
      return usage();
    }
  }
  if (first >= argc) return usage();
  std::vector<char*> command(argv + first, argv + argc);
  command.push_back(nullptr);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    std::perror("brindlecot-bench-measure: pipe");
    return 1;
  }
  const double start = now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("brindlecot-bench-measure: fork");
    return 1;
  }
  if (pid == 0) startChild(dir, output, command, errorPipe[1]);
  ::close(errorPipe[1]);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("brindlecot-bench-measure: wait4");
      return 1;
    }
  }
  const double seconds = now() - start;
  int childError = 0;
  const bool failedToStart = ::read(errorPipe[0], &childError, sizeof childError) ==
                             static_cast<ssize_t>(sizeof childError);
  ::close(errorPipe[0]);
  if (failedToStart) {
    std::fprintf(stderr, "brindlecot-bench-measure: cannot run %s: %s\n", command[0],
                 std::strerror(childError));
    return 1;
  }
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("seconds=%.6f maxrss_kib=%ld status=%d\n", seconds, usage.ru_maxrss, exitStatus);
  return 0;
}

}  // namespace
}  // namespace brindlecot

int main(int argc, char** argv) { return brindlecot::run(argc, argv); }
