// brindlecot: imports one file of terminal bookings into the movement table.
//   brindlecot <Quelle> <Typ> <Terminal> [Debugmode]
#include <string>
#include <vector>

#include "driver/run_driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  brindlecot::RunEnvironment env;
  env.paths = brindlecot::productPathsUnder(brindlecot::workDirRoot());
  int result = brindlecot::runImport(args, env);
  return brindlecot::exitStatusFor(result);
}
