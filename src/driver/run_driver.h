// The run driver: one run of the import tool on one source file.
//
// runImport goes through the fixed run sequence: check the command line,
// open the run's section of the run log, connect to the database, open and
// check the source file (only a regular file is read), validate the terminal
// name, begin the database transaction, hand the file to the reader of its
// type, commit, close the log section. It returns the run's
// result code; the process turns it into its exit status (exitStatusFor).
// Everything the run touches besides its arguments comes in RunEnvironment,
// so a run can be made in a test's own product tree, in the test's process.
// After every run, however it ended, one line goes to the run records
// (run_record.h): after the commit, so it tells what was stored. "--help"
// or "--version" as the only argument is no run: the usage or the version
// goes to the console, the result is 0, and nothing is logged or recorded.
#ifndef BRINDLECOT_RUN_RUN_DRIVER_H_
#define BRINDLECOT_RUN_RUN_DRIVER_H_

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "run/product_paths.h"
#include "run/run_stats.h"

namespace brindlecot {

class CanteenStore;

struct RunEnvironment {
  ProductPaths paths;               // the configuration, the default database, the logs
  std::FILE* console = stdout;      // null: no console output
  CanteenStore* canteen = nullptr;  // null: the system's own (empty) canteen store
  RunStats* stats = nullptr;        // null: the run keeps its counts to itself
  // A dry run reads and completes every record as an import does, but
  // writes no run log and no run record and commits nothing.
  bool dryRun = false;
};

inline constexpr int kExitParameterError = 98;
inline constexpr int kExitSourceNotFound = 90;

// `args` are the command-line arguments after the command name.
int runImport(std::span<const std::string> args, RunEnvironment& env);

// The process exit status for a result code: 0 to 255 unchanged, every other
// code (negative database codes, a reader's -1) 255, so that a failure is
// never reported as success.
int exitStatusFor(int resultCode);

// The name of the directory that holds the source file: the text between the
// last-but-one and the last separator ('/' or '\'), "unknown" without one.
std::string sourceDirName(std::string_view sourcePath);

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_DRIVER_H_
