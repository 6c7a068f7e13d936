/*
 * Builds the product's file paths by joining a root with fixed parts using the platform separator;
 * the working directory's root is two parent steps up.
 */
#include "run/product_paths.h"

#include "platform/platform.h"

namespace brindlecot {
namespace {

// `root`, then each part, joined by the system's separator.
std::string join(std::string_view root, std::initializer_list<std::string_view> parts) {
  std::string path(root);
  for (std::string_view part : parts) {
    path += platform::kPathSeparator;
    path += part;
  }
  return path;
}

}  // namespace

ProductPaths productPathsUnder(std::string_view root) {
  return {
      join(root, {"Files", "Velquarin.Ini"}),
      join(root, {"Files", "Velquarin.db"}),
      join(root, {"Velquarin_php", "log", "BrindleLog.txt"}),
      join(root, {"Velquarin_php", "log", "BrindleLog.bak"}),
  };
}

// Two parent steps joined by the separator, for example "../.." where the separator is a slash.
std::string workDirRoot() { return join("..", {".."}); }

}  // namespace brindlecot
