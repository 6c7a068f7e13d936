// The run log: one text file that every run appends its section to.
//
// write() appends one line: the text, then a line feed, every LF written as
// CR LF (the product's log has Windows line ends on every platform). The file
// is opened and closed for every append (a line, or a group of lines), so a
// run that ends abruptly keeps all it wrote. A log that has grown past
// kRotationLimit bytes after a line is renamed to the backup file; the next
// line starts a new log. A line that cannot be written (also when the log is
// no regular file: a FIFO, a symbolic link; see platform::appendToFile) is
// dropped silently: nothing the log does changes the run. Where the log and
// its backup lie is the caller's
// choice (ProductPaths, run/product_paths.h).
//
// The backup is the newest of the log's older generations. Beside it lie up
// to kOlderGenerations more, named after it with their number before the
// extension (BrindleLog.1.bak, the next newest, to BrindleLog.4.bak): a
// rotation moves each one on and the oldest goes. So that one long run
// cannot push all history out, only the first kShiftingRotations rotations
// of a run move the generations on; its later ones replace the backup alone.
// Such a run keeps its beginning (with its start line), the last
// kRotationLimit bytes before the current log, and its end.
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecot {

class RunLog {
 public:
  static constexpr std::int64_t kRotationLimit = 10485760;
  static constexpr int kOlderGenerations = 4;
  static constexpr int kShiftingRotations = 2;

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
  void append(std::string_view bytes);

  bool enabled_ = false;
  std::string logPath_;
  std::vector<std::string> generations_;  // the backup, then the older ones
  int rotations_ = 0;                     // rotations this run made
  std::string line_;
  int groups_ = 0;
  std::string grouped_;    // lines of the open group not written yet
  std::int64_t size_ = -1;  // the log's size after the last append; -1: not known
};

// Appends `bytes` to the file `path` (creating it; platform::appendToFile
// tells which files it refuses); when the file has grown past
// RunLog::kRotationLimit bytes, renames it to `generations[0]`. With `shift`,
// the generations first move one on as far as the first one missing (when
// none is, the last one goes); without it, the first is replaced alone. Of
// processes that pass the limit together, one rotates. False when the bytes
// could not be written.
// `size`, when given, receives the log's size after the append (0 once
// rotated, -1 when not known).
bool appendRotating(const std::string& path, std::span<const std::string> generations, bool shift,
                    std::string_view bytes, std::int64_t* size = nullptr);

// The same with a single backup, `backupPath`.
bool appendRotating(const std::string& path, const std::string& backupPath, std::string_view bytes,
                    std::int64_t* size = nullptr);

// The name of the older generation `number` (from 1) of the backup
// `backupPath`: the number goes before the file name's extension
// (BrindleLog.bak, 2: BrindleLog.2.bak), or at its end when it has none.
std::string olderGenerationPath(std::string_view backupPath, int number);

// The current local time as DD.MM.YYYY HH:MM:SS.
std::string getTimestamp();

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_LOG_H_
