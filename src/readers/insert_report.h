// Inserting a reader's bookings and reporting what became of them, the same
// for every reader: nothing on success; on a duplicate (-1) two log lines
// and, in debug mode, a console line, the result unchanged; on any other code
// two log lines and a console line in every mode, and the code becomes the
// reader's result if it is the reader's first failure. Each outcome is also
// told to the run's observer.
//
// The database may answer an insert later than it is sent. The report then
// holds its place in the run's output, so the log and the console show
// exactly what reporting each outcome at once would show.
#ifndef BRINDLECOT_READERS_INSERT_REPORT_H_
#define BRINDLECOT_READERS_INSERT_REPORT_H_

#include <deque>
#include <string>
#include <string_view>

#include "BrindlecotSQL/booking_store.h"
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
  InsertReporter(BookingStore& store, RunOutput& output, std::string_view errorIndent)
      : store_(store), output_(output), errorIndent_(errorIndent) {}

  // Inserts `row` and reports its outcome under `label`.
  void insert(const Buchungssatz& row, const BookingLabel& label);

  // Waits for every outcome; then 0, or the code of the first failed insert
  // (or, when every insert was reported stored, of a failed wait itself).
  int finish();

 private:
  struct Label {
    std::string id, terminal, datum, uhrzeit, art;
  };
  void report(const Status& status, const Label& label);

  BookingStore& store_;
  RunOutput& output_;
  std::string_view errorIndent_;
  std::deque<Label> waiting_;  // labels of the inserts whose outcome is not known yet
  int result_ = 0;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_INSERT_REPORT_H_
