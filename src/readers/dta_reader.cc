// readDta: the dta format, one booking per text line of comma-separated
// fields:
//   0 terminal, 1 reader number, 2 ID number, 3 day yyyymmdd,
//   4 day and time yyyymmddhhmmss, 5 booking type, 6 code (BewEra),
//   7 "SO=" value (BewSto), 8 optional "Kostenstelle=<n>" or "VonBis=<text>".
// A line ends at LF (CR LF in the file) and at a CR on its own, which ends
// the line just as CR LF does; CRs directly before a line end belong to it
// and add no line. A line has at most kMaxLine characters, its line end not
// counted. A longer line, a line holding a NUL byte, a line with fewer than
// 8 fields, or one with a field longer than the column it goes to is
// reported once as a malformed record and skipped: no part of it is stored,
// and a value is never stored cut short. (A line of exactly kMaxLine
// characters is read as that line and then its line end on its own, an
// empty line.) The echo and the log show a malformed line whole, as read;
// of a line beyond kMaxKeptLine bytes, which no terminal writes, only that
// many. A Ctrl-Z ends the data (text mode).
// Bookings with BewSto 37136 or 36292 and type K01 to K03 go to the canteen
// store. The messages name a booking by its raw fields.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "readers/csv_split.h"
#include "readers/reader.h"
#include "readers/reader_cost_centres.h"
#include "readers/running_number.h"
#include "base/text_util.h"

namespace brindlecot {
namespace {

constexpr std::size_t kMaxLine = 498;
constexpr std::size_t kMaxKeptLine = std::size_t{1} << 20;
constexpr std::size_t kMinFields = 8;
constexpr std::string_view kSoPrefix = "SO=";
constexpr std::string_view kKostenstellePrefix = "Kostenstelle=";
constexpr std::string_view kVonBisPrefix = "VonBis=";

enum Field { kTerminal, kReader, kId, kDay, kTime, kType, kEra, kSo, kExtra };

bool isCanteenBooking(const Buchungssatz& row) {
  return (row.BewSto == "37136" || row.BewSto == "36292") &&
         (row.BewArt == "K01" || row.BewArt == "K02" || row.BewArt == "K03");
}

// The booking day: field 3, with positions 8 to 13 set to "000000" when it
// reaches that far.
std::string bookingDay(std::string_view day) {
  if (day.size() < 8) return std::string(day);
  std::string text(day.substr(0, 8));
  text += "000000";
  if (day.size() > 14) text += day.substr(14);
  return text;
}

// The lines of a dta file, each delivered with one LF as its line end.
class DtaLines {
 public:
  explicit DtaLines(InputFile& file) : file_(file) {}

  // Reads the characters up to and including the next line end, but no more
  // than `maxChars` of them (the rest of a longer line is the next read).
  // False when not a single character could be read.
  bool read(std::size_t maxChars, std::string* line) {
    line->clear();
    while (line->size() < maxChars) {
      int c = next();
      if (c == EOF) break;
      if (c == '\r') {
        skipRestOfLineEnd();
        c = '\n';
      }
      line->push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    return !line->empty();
  }

 private:
  static constexpr int kNothing = EOF - 1;

  int next() {
    if (ahead_ == kNothing) return file_.getChar();
    return std::exchange(ahead_, kNothing);
  }

  // After a CR: the CRs right behind it and an LF after them (text mode
  // delivers a CR LF pair as the LF) belong to the same line end.
  void skipRestOfLineEnd() {
    int c = next();
    while (c == '\r') c = next();
    if (c != '\n') ahead_ = c;
  }

  InputFile& file_;
  int ahead_ = kNothing;  // a character read ahead, not yet delivered
};

class DtaReader {
 public:
  explicit DtaReader(ReaderContext& context)
      : context_(context), out_(context.output) {}

  int run(InputFile& file) {
    DtaLines lines(file);
    std::string line;
    while (lines.read(kMaxLine + 1, &line)) {
      if (line.size() <= kMaxLine) {
        handleLine(line);
      } else if (line.back() == '\n') {
        handleLine(line.substr(0, kMaxLine));
        handleLine("\n");
      } else {
        readRestOfLine(lines, &line);
        handleLine(line, kOverlong);
      }
    }
    return out_.finish();
  }

 private:
  // Appends the rest of the current line, up to its line end, to `line`
  // (keeping no more than kMaxKeptLine bytes).
  static void readRestOfLine(DtaLines& lines, std::string* line) {
    std::string piece;
    while (lines.read(kMaxLine, &piece)) {
      if (line->size() < kMaxKeptLine) line->append(piece, 0, kMaxKeptLine - line->size());
      if (piece.back() == '\n') return;
    }
  }

  static constexpr bool kOverlong = true;

  // `line` is the line as read, its line end included when it has one.
  void handleLine(const std::string& line, bool overlong = false) {
    out_.debugPrint("\n" + line);
    if (overlong || line.find('\0') != std::string::npos) return reportMalformedRecord(out_, line);
    bool split = splitCsvLine(line, &fields_);
    if (split && fields_.empty()) return;
    if (fields_.size() < kMinFields) return reportMalformedRecord(out_, line);

    readerCostCentres_.load(context_.store, context_.terminalName);
    Buchungssatz row;
    if (!fillRow(&row)) return reportMalformedRecord(out_, line);
    if (isCanteenBooking(row)) {
      out_.canteen(row, context_.canteen);
      return;
    }
    if (fields_.size() > kExtra && !applyExtraField(&row)) return reportMalformedRecord(out_, line);
    if (row.BewKst.empty()) {
      row.BewKst.assignCut(
          readerCostCentres_.costCentre(context_.store, context_.terminalName, row.BewLID.view()));
    }
    if (row.BewKst.empty()) out_.record(RecordEvent::Kind::kCostCentreNotFound, fields_[kId]);
    (void)row.BewDtm.assign(bookingDay(row.BewDtm.view()));
    (void)row.BewLfn.assign(runningNumber_.take());

    out_.insert(row, {fields_[kId], fields_[kTerminal], fields_[kDay], fields_[kTime], fields_[kType]}, "   ");
  }

  // Fields 0 to 7 into the row; false when one does not fit its column.
  bool fillRow(Buchungssatz* row) {
    const std::string& id = fields_[kId];
    bool fits = row->BewTID.assign(fields_[kTerminal]) && row->BewLID.assign(fields_[kReader]) &&
                row->BewIDN.assign(id.empty() ? " " : id) && row->BewDtm.assign(fields_[kDay]) &&
                row->BewUhr.assign(fields_[kTime]) && row->BewArt.assign(fields_[kType]) &&
                row->BewEra.assign(fields_[kEra]) && row->BewSto.assign("0") &&
                row->BewSrc.assign("dta");
    std::string_view so = fields_[kSo];
    if (fits && so.starts_with(kSoPrefix) && so.size() > kSoPrefix.size()) {
      fits = row->BewSto.assign(so.substr(kSoPrefix.size()));
    }
    return fits;
  }

  // Field 8: a cost-centre number or a VonBis text; false when the text
  // does not fit its column.
  bool applyExtraField(Buchungssatz* row) {
    std::string_view extra = fields_[kExtra];
    if (extra.starts_with(kKostenstellePrefix) && extra.size() > kKostenstellePrefix.size()) {
      std::string kst;
      context_.store.getKidKst(leadingInt(extra.substr(kKostenstellePrefix.size())), &kst,
                               context_.terminalName);
      row->BewKst.assignCut(kst);
      return true;
    }
    if (extra.starts_with(kVonBisPrefix) && extra.size() > kVonBisPrefix.size()) {
      return row->BewRes.assign(extra.substr(kVonBisPrefix.size()));
    }
    return true;
  }

  ReaderContext& context_;
  BookingReports& out_;
  std::vector<std::string> fields_;
  ReaderCostCentres readerCostCentres_;
  RunningNumber runningNumber_;
};

}  // namespace

int readDta(InputFile& file, ReaderContext& context) {
  DtaReader reader(context);
  return reader.run(file);
}

}  // namespace brindlecot
