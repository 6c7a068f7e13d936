// Where a run reports: the run log, the console (standard output; none for
// a run that shows nothing), the run's observer (run_observer.h), and the
// debug switch that decides which console lines appear. Everything goes out
// at once, in the order reported: a reader keeps its reports in the order
// of its records itself (readers/booking_reports.h).
//
// Console texts are written byte for byte as given (the message texts are
// single-byte Windows-1252); nothing is translated.
#ifndef BRINDLECOT_RUN_RUN_OUTPUT_H_
#define BRINDLECOT_RUN_RUN_OUTPUT_H_

#include <cstdio>
#include <string_view>

#include "run/run_log.h"
#include "run/run_observer.h"

namespace brindlecot {

class RunOutput {
 public:
  // `console` may be null: nothing is shown.
  RunOutput(RunLog* log, std::FILE* console) : log_(log), console_(console) {}

  // Who is told of each record's outcome; null (the default): no one.
  void setObserver(RunObserver* observer) { observer_ = observer; }

  void setDebugMode(bool on) { debugMode_ = on; }
  bool debugMode() const { return debugMode_; }

  // One line into the run log.
  void log(std::string_view text) { log_->write(text); }
  // Console output in every mode.
  void print(std::string_view text) {
    if (console_ != nullptr) std::fwrite(text.data(), 1, text.size(), console_);
  }
  // Console output in debug mode only.
  void debugPrint(std::string_view text) {
    if (debugMode_) print(text);
  }
  // Tells the observer what became of a record.
  void record(RecordEvent::Kind kind, std::string_view label, int code = 0);

  // Log lines of one step of the run go into the log together (RunLog).
  void beginLogGroup() { log_->beginGroup(); }
  void endLogGroup() { log_->endGroup(); }

 private:
  RunLog* log_;
  std::FILE* console_;
  RunObserver* observer_ = nullptr;
  bool debugMode_ = false;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_OUTPUT_H_
