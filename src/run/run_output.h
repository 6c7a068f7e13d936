// Where a run reports: the run log and the console (standard output), and
// the debug switch that decides which console lines appear.
//
// Console texts are written byte for byte as given (the message texts are
// single-byte Windows-1252); nothing is translated.
//
// A report whose content is not known yet (the outcome of an insert that the
// database has not answered) can hold its place: hold() reserves the place,
// everything reported after it waits behind it, and release() fills the
// oldest held place and lets what waited behind it through, up to the next
// held place. So the log and the console get exactly the bytes, in exactly
// the order, that reporting every outcome at once would give.
#ifndef BRINDLECOT_RUN_RUN_OUTPUT_H_
#define BRINDLECOT_RUN_RUN_OUTPUT_H_

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

#include "run/run_log.h"

namespace brindlecot {

class RunOutput {
 public:
  RunOutput(RunLog* log, std::FILE* console) : log_(log), console_(console) {}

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

  // Reserves a place for a report that is not known yet.
  void hold() { waiting_.push_back({Kind::kHold, {}}); }
  bool holding() const { return !waiting_.empty(); }
  // Starts filling the oldest held place: what is reported until
  // endRelease() goes there. Then lets through what waited behind it.
  void beginRelease();
  void endRelease();

  void flush() { std::fflush(console_); }

 private:
  enum class Kind { kLog, kConsole, kHold };
  struct Waiting {
    Kind kind;
    std::string text;
  };

  void emit(Kind kind, std::string_view text);
  void write(Kind kind, std::string_view text);

  RunLog* log_;
  std::FILE* console_;
  bool debugMode_ = false;
  bool releasing_ = false;
  std::deque<Waiting> waiting_;  // starts with a held place whenever it is not empty
};

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_OUTPUT_H_
