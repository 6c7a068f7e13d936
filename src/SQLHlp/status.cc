/*
 * Formats a Status for messages as its sqlcode, then any diagnostic text after a colon.
 */
#include "SQLHlp/status.h"

namespace brindlecot {

std::string Status::toString() const {
  std::string text = "sqlcode " + std::to_string(code_);
  if (!detail_.empty()) text += ": " + detail_;
  return text;
}

}  // namespace brindlecot
