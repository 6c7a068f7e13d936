// What every reader does with the outcome of an insert into the movement
// table: nothing on success; on a duplicate (-1) two log lines and, in debug
// mode, a console line, the result unchanged; on any other code two log lines
// and a console line in every mode, and the code becomes the reader's result
// if it is the reader's first failure.
#ifndef BRINDLECOT_READERS_INSERT_REPORT_H_
#define BRINDLECOT_READERS_INSERT_REPORT_H_

#include <string_view>

#include "SQLHlp/status.h"
#include "run/run_output.h"

namespace brindlecot {

// The booking as the messages show it.
struct BookingLabel {
  std::string_view id;
  std::string_view terminal;
  std::string_view datum;
  std::string_view uhrzeit;
  std::string_view art;
};

class InsertReporter {
 public:
  // `errorIndent` leads the console line of an insert error.
  InsertReporter(RunOutput& output, std::string_view errorIndent)
      : output_(output), errorIndent_(errorIndent) {}

  void report(const Status& status, const BookingLabel& label);

  // 0, or the code of the first failed insert.
  int result() const { return result_; }

 private:
  RunOutput& output_;
  std::string_view errorIndent_;
  int result_ = 0;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_INSERT_REPORT_H_
