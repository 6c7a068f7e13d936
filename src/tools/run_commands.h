// The administration command's views of the import's runs:
//   check <Quelle> <Typ> <Terminal>   a dry run of the import (check_command.cc)
//   runs [--since DATE] [--failed]    the run records as a table (runs_command.cc)
// Both start in the import's working directory and find the product tree as
// the import does. Each takes the arguments after the command name, the
// subcommand first, writes its report to `out` and returns the exit status.
#ifndef BRINDLECOT_TOOLS_RUN_COMMANDS_H_
#define BRINDLECOT_TOOLS_RUN_COMMANDS_H_

#include <cstdio>
#include <span>
#include <string>

#include "run/product_paths.h"

namespace brindlecot {

// A dry run: names the database the configuration chooses (and why) and
// the terminal's master data, reads and completes every record of the
// source against that database as the import does, reports each record's
// outcome in English and a summary, and rolls everything back; the run log
// and the run records are not touched. 0 when the import would store every
// record whole (stored or duplicate, a canteen booking taken, no master data
// missing, no lookup failed), 1 otherwise, 2 on a usage error.
int checkCommand(std::span<const std::string> args, const ProductPaths& paths, std::FILE* out);

// The run records, oldest first (the backup's before the current file's),
// as a table of every count: all of them, those that started on DATE
// (YYYY-MM-DD) or later, and/or those whose exit status was not 0. Texts are
// shown with control characters escaped (display_text.h). 0; 1 when the log
// folder is missing; 2 on a usage error, with what is wrong.
int runsCommand(std::span<const std::string> args, const ProductPaths& paths, std::FILE* out);

// Runs `args` when they name check or runs, on the product tree around the
// working directory, reporting to standard output; -1 for any other command.
int dispatchRunCommand(std::span<const std::string> args);

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_RUN_COMMANDS_H_
