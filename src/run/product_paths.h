// Where the import finds the product's files. The product keeps them in a
// fixed tree around the tool's working directory, which lies two levels
// below the product's root (for example <root>/work/bin):
//   <root>/Files/Velquarin.Ini                   the configuration
//   <root>/Files/Velquarin.db                    the embedded database (the default)
//   <root>/Velquarin_php/log/BrindleLog.txt      the run log
//   <root>/Velquarin_php/log/BrindleLog.bak      the run log's backup
// The process entry fills ProductPaths for the root "../.." (relative to the
// working directory); a test names a root of its own.
#ifndef BRINDLECOT_RUN_PRODUCT_PATHS_H_
#define BRINDLECOT_RUN_PRODUCT_PATHS_H_

#include <string>
#include <string_view>

namespace brindlecot {

struct ProductPaths {
  std::string config;
  std::string defaultDatabase;
  std::string log;
  std::string logBackup;
};

// The paths of the tree whose root is `root` (without a final separator).
ProductPaths productPathsUnder(std::string_view root);

// The root of the tree seen from the tool's working directory.
std::string workDirRoot();

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_PRODUCT_PATHS_H_
