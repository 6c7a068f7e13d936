// Where a run reports: the run log, the console (standard output; none for
// a run that shows nothing), the run's observer (run_observer.h), and the
// debug switch that decides which console lines appear.
//
// Console texts are written byte for byte as given (the message texts are
// single-byte Windows-1252); nothing is translated.
//
// A report whose content is not known yet (the outcome of an insert that the
// database has not answered) can hold its place: hold() reserves the place,
// everything reported after it waits behind it, and release() fills the
// oldest held place and lets what waited behind it through, up to the next
// held place. So the log, the console and the observer get exactly what, in
// exactly the order, reporting every outcome at once would give.
#ifndef BRINDLECOT_RUN_RUN_OUTPUT_H_
#define BRINDLECOT_RUN_RUN_OUTPUT_H_

#include <cstdio>
#include <deque>
#include <string>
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
  void log(std::string_view text) { emit(Kind::kLog, text); }
  // Console output in every mode.
  void print(std::string_view text) { emit(Kind::kConsole, text); }
  // Console output in debug mode only.
  void debugPrint(std::string_view text) {
    if (debugMode_) print(text);
  }
  // Tells the observer what became of a record.
  void record(RecordEvent::Kind kind, std::string_view label, int code = 0) {
    if (observer_ != nullptr) emit(Kind::kRecord, label, {kind, code, {}});
  }

  // Reserves a place for a report that is not known yet.
  void hold() { waiting_.push_back({Kind::kHold, {}, {}}); }
  bool holding() const { return !waiting_.empty(); }
  // Starts filling the oldest held place: what is reported until
  // endRelease() goes there. Then lets through what waited behind it.
  void beginRelease();
  void endRelease();

  // Log lines of one step of the run go into the log together (RunLog).
  void beginLogGroup() { log_->beginGroup(); }
  void endLogGroup() { log_->endGroup(); }

  void flush() {
    if (console_ != nullptr) std::fflush(console_);
  }

 private:
  enum class Kind { kLog, kConsole, kRecord, kHold };
  struct Waiting {
    Kind kind;
    std::string text;
    RecordEvent event;  // kRecord: its kind and code (the label is `text`)
  };

  void emit(Kind kind, std::string_view text, RecordEvent event = {});
  void write(Kind kind, std::string_view text, RecordEvent& event);

  RunLog* log_;
  std::FILE* console_;
  RunObserver* observer_ = nullptr;
  bool debugMode_ = false;
  bool releasing_ = false;
  std::deque<Waiting> waiting_;  // starts with a held place whenever it is not empty
};

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_OUTPUT_H_
