// The run log: one text file that every run appends its section to.
//
// write() appends one line: the text, then a line feed, every LF written as
// CR LF (the product's log has Windows line ends on every platform). The file
// is opened and closed for every append (a line, or a group of lines), so a
// run that ends abruptly keeps all it wrote. A log that has grown past kRotationLimit bytes after a line is
// renamed to the backup file (the old backup goes); the next line starts a
// new log. A line that cannot be written is dropped silently: nothing the log
// does changes the run. Where the log and its backup lie is the caller's
// choice (ProductPaths, run/product_paths.h).
//
// Lines written between beginGroup() and endGroup() (the reports of one
// batch of bookings, written in the same instant) go into the file together,
// in one append at endGroup(), as long as none of them takes the log past
// kRotationLimit: such a line is written alone, with the rotation after it,
// exactly as without the group.
#ifndef BRINDLECOT_RUN_RUN_LOG_H_
#define BRINDLECOT_RUN_RUN_LOG_H_

#include <cstddef>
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

  // Groups may nest; the outermost one writes.
  void beginGroup() { ++groups_; }
  void endGroup();

 private:
  static constexpr std::size_t kGroupBytes = 1 << 16;  // a group writes when it holds this much

  void writeGrouped();

  bool enabled_ = false;
  std::string logPath_;
  std::string backupPath_;
  std::string line_;
  int groups_ = 0;
  std::string grouped_;    // lines of the open group not written yet
  std::int64_t size_ = -1;  // the log's size after the last append; -1: not known
};

// Appends `bytes` to the file `path` (creating it); when the file has grown
// past RunLog::kRotationLimit bytes, renames it to `backupPath`, replacing
// the old backup. False when the bytes could not be written. `size`, when
// given, receives the log's size after the append (0 once rotated, -1 when
// not known).
bool appendRotating(const std::string& path, const std::string& backupPath, std::string_view bytes,
                    std::int64_t* size = nullptr);

// The current local time as DD.MM.YYYY HH:MM:SS.
std::string getTimestamp();

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_LOG_H_
