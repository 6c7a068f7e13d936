// What a reader reports, in the order of its records, while its bookings go
// to the database in batches.
//
// A reader reports through here what the run output would show (log lines,
// console lines, the observer's events) and hands each booking to insert().
// A booking's outcome is known only once its batch is answered, so a report
// made after a booking whose outcome is not in yet waits behind it; when a
// batch is full, the outcomes of the batch before are collected and the
// reports written in their order, then the full batch is sent
// (BookingStore). So the log, the console and the observer get exactly
// what, in exactly the order, handling one record after the other gives, on
// every backend.
//
// An outcome is reported as it always was: nothing on success; on a
// duplicate (-1) two log lines and, in debug mode, a console line, the
// result unchanged; on any other code two log lines and a console line in
// every mode, and the code becomes the reader's result if it is the
// reader's first failure. Each outcome is also told to the run's observer.
#ifndef BRINDLECOT_READERS_BOOKING_REPORTS_H_
#define BRINDLECOT_READERS_BOOKING_REPORTS_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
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

class BookingReports {
 public:
  BookingReports(BookingStore& store, RunOutput& output) : store_(store), output_(output) {}

  bool debugMode() const { return output_.debugMode(); }
  void log(std::string_view text) { add(Kind::kLog, text); }
  void print(std::string_view text) { add(Kind::kConsole, text); }
  void debugPrint(std::string_view text) {
    if (debugMode()) print(text);
  }
  void record(RecordEvent::Kind kind, std::string_view label, int code = 0) { add(Kind::kRecord, label, kind, code); }

  // Inserts `row`; its outcome is reported under `label`, the console line
  // of an insert error led by `errorIndent`.
  void insert(const Buchungssatz& row, const BookingLabel& label, std::string_view errorIndent);

  // A canteen booking: handed to `canteen` (insertKantine); a refusal is
  // reported in the log and on the console, in every mode.
  void canteen(const Buchungssatz& row, CanteenStore& canteen);

  // Collects every outcome and writes every report; then 0, or the code of
  // the first failed insert.
  int finish();
  // Every report made so far is written (so after finish()).
  bool allWritten() const { return waiting_.empty(); }

 private:
  enum class Kind { kLog, kConsole, kRecord, kInsert };
  struct Report {
    Kind kind;
    std::string text;  // kInsert: the label's parts, each ended by a NUL
    RecordEvent::Kind event = RecordEvent::Kind::kStored;
    int code = 0;
    std::string_view errorIndent = {};  // kInsert
  };

  // Takes the store's lookup failures as events first: they belong to the
  // record being read, before anything it reports after them.
  void add(Kind kind, std::string_view text, RecordEvent::Kind event = {}, int code = 0);
  void takeLookupFailures();
  void queue(Report report);
  // Collects the outcomes of the batch in flight and writes the reports up
  // to the first booking of the batch being filled.
  void collect();
  void write(const Report& report);
  void reportOutcome(const Status& status, const Report& insert);

  BookingStore& store_;
  RunOutput& output_;
  std::deque<Report> waiting_;  // starts with a booking whenever it is not empty
  std::vector<Status> outcomes_;
  int result_ = 0;
};

// Reports a record that is no booking: its text in the log (without the line
// end a dta line has), a console line in every mode, the observer's event.
void reportMalformedRecord(BookingReports& out, std::string_view record);

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_BOOKING_REPORTS_H_
