// Where a run reports: the run log and the console (standard output), and
// the debug switch that decides which console lines appear.
//
// Console texts are written byte for byte as given (the message texts are
// single-byte Windows-1252); nothing is translated.
#ifndef BRINDLECOT_RUN_RUN_OUTPUT_H_
#define BRINDLECOT_RUN_RUN_OUTPUT_H_

#include <cstdio>
#include <string_view>

#include "run/run_log.h"

namespace brindlecot {

class RunOutput {
 public:
  RunOutput(RunLog* log, std::FILE* console) : log_(log), console_(console) {}

  void setDebugMode(bool on) { debugMode_ = on; }
  bool debugMode() const { return debugMode_; }

  // One line into the run log.
  void log(std::string_view text) { log_->write(text); }
  // Console output in every mode.
  void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), console_); }
  // Console output in debug mode only.
  void debugPrint(std::string_view text) {
    if (debugMode_) print(text);
  }
  void flush() { std::fflush(console_); }

  RunLog& runLog() { return *log_; }

 private:
  RunLog* log_;
  std::FILE* console_;
  bool debugMode_ = false;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_OUTPUT_H_
