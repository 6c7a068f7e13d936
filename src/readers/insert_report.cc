/*
 * InsertReporter queues an owned copy of each booking's label, sends the row to the store, and
 * reports each outcome when the store's callback delivers it, always taking the label at the front
 * of the queue. Outcomes may arrive during a later insert or only during finish's flush, and the
 * code of the first failure stays in result_.
 */
#include "readers/insert_report.h"

#include "run/text_util.h"

namespace brindlecot {

void InsertReporter::insert(const Buchungssatz& row, const BookingLabel& label) {
  waiting_.push_back({std::string(label.id), std::string(label.terminal), std::string(label.datum),
                      std::string(label.uhrzeit), std::string(label.art)});
  output_.hold();
  // The outcomes that this insert lets through are reported in one go.
  output_.beginLogGroup();
  // The callback pops the front label, so outcomes must come back in the order the inserts were
  // sent. The label is copied into owned strings above because the callback may run after the
  // caller's views are gone.
  store_.insertBewegung(row, [this](const Status& status) {
    output_.beginRelease();
    report(status, waiting_.front());
    output_.endRelease();
    waiting_.pop_front();
  });
  output_.endLogGroup();
}

int InsertReporter::finish() {
  output_.beginLogGroup();
  const Status flushed = store_.flush();
  output_.endLogGroup();
  // A failed flush sets the result only when no insert failed before it.
  if (!flushed.ok() && result_ == 0) result_ = flushed.sqlcode();
  return result_;
}

void InsertReporter::report(const Status& status, const Label& label) {
  if (status.ok()) return output_.record(RecordEvent::Kind::kStored, label.id);
  const std::string detail =
      strprintf("ID: %s, Terminal: %s, Datum: %s, Uhrzeit: %s, Art: %s", label.id.c_str(),
                label.terminal.c_str(), label.datum.c_str(), label.uhrzeit.c_str(), label.art.c_str());
  if (status.isDuplicate()) {
    output_.log(strprintf("ID %s: Buchungssatz existiert bereits", label.id.c_str()));
    output_.log(detail);
    output_.debugPrint(strprintf("   ID %s: Buchungssatz existiert bereits\n", label.id.c_str()));
    output_.record(RecordEvent::Kind::kDuplicate, label.id);
    return;
  }
  output_.log(strprintf("\nInsert-Fehler: %d", status.sqlcode()));
  output_.log(detail);
  output_.print(std::string(errorIndent_) +
                strprintf("ID %s: Insert-Fehler: %d\n", label.id.c_str(), status.sqlcode()));
  output_.record(RecordEvent::Kind::kFailed, label.id, status.sqlcode());
  if (result_ == 0) result_ = status.sqlcode();
}

}  // namespace brindlecot
