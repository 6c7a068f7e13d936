// Test fixture: what the tests need of the operating system beyond the
// product's own platform interface, with test_system_posix.cc and
// test_system_windows.cc behind it; the tests are the same on both.
//
// ChildProcess starts a program of the build as the collection side starts
// the import tool: in a working directory of its own, with its standard input
// on a pipe that holds the given bytes (none by default) and its standard
// output on a pipe that the test reads to the end (fork and exec on POSIX,
// CreateProcess on Windows). Its standard error is the test's own, or kept
// apart when the test asks for it.
#ifndef BRINDLECOT_TESTING_TEST_SYSTEM_H_
#define BRINDLECOT_TESTING_TEST_SYSTEM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecot::testing {

struct RunResult {
  int exitStatus = -1;     // 1000 + the signal when a signal ended it; -1 when it did not start
  std::string console;     // standard output, each line end read as LF
  std::string rawConsole;  // standard output byte for byte: CR LF line ends on Windows
  std::string errors;      // standard error when kept apart, each line end read as LF
};

// How a ChildProcess starts besides its program, arguments and folder.
struct ChildOptions {
  std::string input;            // its standard input, then the end (at most a few KiB)
  bool keepErrors = false;      // standard error into RunResult::errors, not the test's
  unsigned timeoutSeconds = 0;  // 0: no limit
};

// A started program that has not been waited for: `program` is a path, or
// (POSIX) a name looked up in PATH. Failing to start fails the
// test; wait() then reports exit status -1. A program still running after
// `timeoutSeconds` (0: no limit) is ended, with exit status kTimedOut.
class ChildProcess {
 public:
  static constexpr int kTimedOut = 1014;  // as if SIGALRM had ended it

  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               unsigned timeoutSeconds = 0)
      : ChildProcess(program, args, workDir, ChildOptions{"", false, timeoutSeconds}) {}
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const ChildOptions& options);
  ChildProcess(ChildProcess&& other) noexcept
      : process_(other.process_),
        output_(other.output_),
        errors_(other.errors_),
        timeoutSeconds_(other.timeoutSeconds_) {
    other.process_ = other.output_ = other.errors_ = -1;
  }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();  // waits when wait() was not called

  // Reads the whole output and waits for the end. On Windows, where the
  // console is written in text mode, a bare LF in the output fails the test.
  RunResult wait();

 private:
  std::intptr_t process_ = -1;  // the process id (POSIX) or handle (Windows)
  std::intptr_t output_ = -1;   // standard output's pipe (read end): descriptor or handle
  std::intptr_t errors_ = -1;   // standard error's pipe, when kept apart
  unsigned timeoutSeconds_ = 0;
};

// What the name of an executable file ends with.
#ifdef _WIN32
inline constexpr std::string_view kProgramSuffix = ".exe";
#else
inline constexpr std::string_view kProgramSuffix = "";
#endif

// The console text as a test expects it from the tool: every LF of the
// program's text becomes the system's console line end (CR LF on Windows,
// where the console is written in text mode).
std::string consoleText(std::string_view text);

// The test process's id, to name what belongs to it alone.
int processId();

// Sets (or, with nullptr, removes) a variable of this process's environment.
void setEnvironment(const char* name, const char* value);

// A loopback TCP port that nothing listens on.
int closedLoopbackPort();

}  // namespace brindlecot::testing

#endif  // BRINDLECOT_TESTING_TEST_SYSTEM_H_
