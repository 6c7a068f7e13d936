/*
 * Keeps a reader's reports in record order while its bookings go to the store in batches. A report
 * is written at once when nothing waits; otherwise it queues in waiting_ behind the first booking
 * whose outcome is not yet known. insert() collects the outcomes of the batch in flight before
 * sending a full one, and finish() drains whatever is left. The store's lookup failures are taken
 * before every new report or booking.
 */
#include "readers/booking_reports.h"

#include <array>

#include "base/text_util.h"

namespace brindlecot {

void BookingReports::add(Kind kind, std::string_view text, RecordEvent::Kind event, int code) {
  takeLookupFailures();
  queue(Report{kind, std::string(text), event, code});
}

void BookingReports::takeLookupFailures() {
  // Each lookup failure becomes an observer event carrying its SQL code, and it is queued like any
  // other report.
  for (const Status& failure : store_.takeLookupFailures()) {
    queue(Report{Kind::kRecord, {}, RecordEvent::Kind::kLookupFailed, failure.sqlcode()});
  }
}

void BookingReports::queue(Report report) {
  // With no booking pending, nothing can come before this report, so it is written at once.
  if (waiting_.empty()) return write(report);
  waiting_.push_back(std::move(report));
}

void BookingReports::insert(const Buchungssatz& row, const BookingLabel& label, std::string_view errorIndent) {
  takeLookupFailures();
  // The outcomes of the previous batch are collected before the full one is sent, so their reports
  // stay ahead of this booking's.
  if (store_.batchFull()) {
    collect();
    store_.submit();
  }
  std::string parts;
  // Packs the label as five NUL-ended parts: id "17" and terminal "T2" begin the text as
  // "17\0T2\0". reportOutcome splits them back in the same order.
  for (std::string_view part : {label.id, label.terminal, label.datum, label.uhrzeit, label.art}) {
    parts.append(part).push_back('\0');
  }
  waiting_.push_back(Report{Kind::kInsert, std::move(parts), {}, 0, errorIndent});
  store_.insertBewegung(row);
}

void BookingReports::collect() {
  outcomes_.clear();
  store_.collect(&outcomes_);
  // The reports of one batch go into the log together (RunLog).
  output_.beginLogGroup();
  std::size_t next = 0;
  while (!waiting_.empty()) {
    const Report& front = waiting_.front();
    if (front.kind == Kind::kInsert) {
      // An insert beyond the collected outcomes belongs to the batch being filled. It stops the
      // walk, so it and every report behind it keep waiting.
      if (next == outcomes_.size()) break;
      reportOutcome(outcomes_[next++], front);
    } else {
      write(front);
    }
    waiting_.pop_front();
  }
  output_.endLogGroup();
}

int BookingReports::finish() {
  takeLookupFailures();
  collect();
  // Bookings not yet sent form a last, partial batch. It is sent and collected so that no report
  // is left waiting.
  if (!store_.batchEmpty()) {
    store_.submit();
    collect();
  }
  return result_;
}

void BookingReports::canteen(const Buchungssatz& row, CanteenStore& canteen) {
  KantinenEintrag entry;
  const long code = insertKantine(row, canteen, &entry);
  record(RecordEvent::Kind::kCanteen, row.BewIDN.view(), static_cast<int>(code));
  // Code 0 is success: only the observer event above is reported.
  if (code == 0) return;
  const std::string ausweis(entry.ausweis), datum(entry.datum), uhrzeit(entry.uhrzeit), bon(entry.bon);
  const std::string detail = strprintf("SQLFehler: %ld Ausweis: %s  Datum/Uhrzeit: %s %s  Bon: %s!", code,
                                       ausweis.c_str(), datum.c_str(), uhrzeit.c_str(), bon.c_str());
  log("Kantinendaten konnten nicht eingepflegt werden:");
  log(detail);
  print("Kantinendaten konnten nicht eingepflegt werden.\n");
  print(detail + "\n");
}

void BookingReports::write(const Report& report) {
  switch (report.kind) {
    case Kind::kLog:
      return output_.log(report.text);
    case Kind::kConsole:
      return output_.print(report.text);
    case Kind::kRecord:
      return output_.record(report.event, report.text, report.code);
    // A booking never reaches here through queue, since add() never makes one. Bookings are
    // reported only by reportOutcome during collect().
    case Kind::kInsert:
      return;
  }
}

void BookingReports::reportOutcome(const Status& status, const Report& insert) {
  std::array<std::string, 5> part;
  std::size_t at = 0;
  // Each part runs up to its terminating NUL, so five finds step through the five parts in order.
  for (std::string& p : part) {
    const std::size_t end = insert.text.find('\0', at);
    p = insert.text.substr(at, end - at);
    at = end + 1;
  }
  const std::string& id = part[0];
  // Writes straight to output_ instead of queueing, because collect() already calls this in record
  // order.
  if (status.ok()) return output_.record(RecordEvent::Kind::kStored, id);
  const std::string detail = strprintf("ID: %s, Terminal: %s, Datum: %s, Uhrzeit: %s, Art: %s", id.c_str(),
                                       part[1].c_str(), part[2].c_str(), part[3].c_str(), part[4].c_str());
  if (status.isDuplicate()) {
    output_.log(strprintf("ID %s: Buchungssatz existiert bereits", id.c_str()));
    output_.log(detail);
    output_.debugPrint(strprintf("   ID %s: Buchungssatz existiert bereits\n", id.c_str()));
    output_.record(RecordEvent::Kind::kDuplicate, id);
    return;
  }
  output_.log(strprintf("\nInsert-Fehler: %d", status.sqlcode()));
  output_.log(detail);
  output_.print(std::string(insert.errorIndent) + strprintf("ID %s: Insert-Fehler: %d\n", id.c_str(), status.sqlcode()));
  output_.record(RecordEvent::Kind::kFailed, id, status.sqlcode());
  // Only the first failed insert sets the result; a duplicate, handled above, never changes it.
  if (result_ == 0) result_ = status.sqlcode();
}

void reportMalformedRecord(BookingReports& out, std::string_view record) {
  out.log("\nFEHLERHAFTER BUCHUNGSSATZ: " + std::string(record) + "\n");
  out.print("FEHLERHAFTER BUCHUNGSSATZ !!\n");
  // The log keeps the dta line end, while the observer's label drops one trailing LF.
  if (record.ends_with('\n')) record.remove_suffix(1);
  out.record(RecordEvent::Kind::kMalformed, record);
}

}  // namespace brindlecot
