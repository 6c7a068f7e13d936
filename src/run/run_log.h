// The run log: one text file that every run appends its section to.
//
// write() appends one line: the text, then a line feed, every LF written as
// CR LF (the product's log has Windows line ends on every platform). The file
// is opened and closed for every line, so a run that ends abruptly keeps all
// it wrote. A log that has grown past kRotationLimit bytes after a line is
// renamed to the backup file (the old backup goes); the next line starts a
// new log. A line that cannot be written is dropped silently: nothing the log
// does changes the run. Where the log and its backup lie is the caller's
// choice (ProductPaths, run/product_paths.h).
#ifndef BRINDLECOT_RUN_RUN_LOG_H_
#define BRINDLECOT_RUN_RUN_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlecot {

class RunLog {
 public:
  static constexpr std::int64_t kRotationLimit = 10485760;

  // A log that writes nothing until enable() is called.
  RunLog() = default;

  void enable(std::string logPath, std::string backupPath);
  bool enabled() const { return enabled_; }

  // Appends `text` as one line.
  void write(std::string_view text);

 private:
  bool enabled_ = false;
  std::string logPath_;
  std::string backupPath_;
  std::string buffer_;
};

// The current local time as DD.MM.YYYY HH:MM:SS.
std::string getTimestamp();

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_LOG_H_
