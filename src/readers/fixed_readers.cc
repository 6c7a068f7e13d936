// read40p, read50p, read62p: the record layouts of the three terminal
// families that write fixed-length records, on the shared skeleton of
// fixed_record_reader.h.
//
//   40p, 29 bytes: badge 0-12, day 13, month 15, year 17, time 19-24,
//        key code 25, reader number 26-27, one further character 28.
//        Cost centre through the reader's entry of ReaderCostCentres, booking
//        type from the key code, key code "K" a canteen booking.
//   50p, 32 bytes: day 0, month 2, year 4, time 6-11, badge 12-24,
//        cost-centre number 25-31. Booking type from the terminal's key
//        marked TtaDnc=3; a cost centre not found is "???".
//   62p, 33 bytes: day 0, month 2, year 4, time 6-11, running number 12-14,
//        reader number 15-16, code 17-18 (BewErq), badge 19-31, code 32
//        (BewEra). No master data.
// The 40p and 50p readers count their bookings (RunningNumber); 62p takes the
// running number from the record.
#include <array>
#include <string>

#include "readers/fixed_record_reader.h"
#include "readers/reader_cost_centres.h"
#include "base/text_util.h"

namespace brindlecot {
namespace {

constexpr std::string_view kUnknown = "???";

// BewTas: the key number as two digits. A key number that needs more than
// two characters (only the master data can hold one) leaves BewTas empty
// rather than overrun the column.
void setKeyNumber(int keyNumber, Buchungssatz& row) {
  if (!row.BewTas.assign(strprintf("%02d", keyNumber))) row.BewTas.clear();
}

// BewArt from the key's function code; "???" when the terminal has none.
void setBookingType(ReaderContext& context, int keyNumber, Buchungssatz& row) {
  if (context.store.getTtaFcd(row, keyNumber).ok()) return;
  (void)row.BewArt.assign(kUnknown);
  const std::string id(row.BewIDN.view());
  context.output.debugPrint(strprintf("   ID %s: Buchungsart nicht gefunden\n", id.c_str()));
  context.output.record(RecordEvent::Kind::kBookingTypeNotFound, id);
}

// What the 40p and 50p readers do last: the key and its booking type (when
// the record has a key), BewSto and the next running number.
void completeCountedBooking(ReaderContext& context, int keyNumber, RunningNumber& runningNumber,
                            Buchungssatz& row) {
  if (keyNumber != BookingStore::kNoKey) {
    setKeyNumber(keyNumber, row);
    setBookingType(context, keyNumber, row);
  }
  (void)row.BewSto.assign("0");
  (void)row.BewLfn.assign(runningNumber.take());
}

// --- 40p ---------------------------------------------------------------------

constexpr FixedFormat k40p = {k40pRecordLength, "40p", "   "};
constexpr RecordField kBadge40p = {0, 13};
constexpr DateFields kDate40p = {{13, 2}, {15, 2}, {17, 2}, {19, 6}};
constexpr RecordField kKeyCode40p = {25, 1};
constexpr RecordField kReader40p = {26, 2};
constexpr RecordField kFurther40p = {28, 1};
constexpr char kCanteenKeyCode = 'K';

// "0" to "9" are keys 0 to 9, "A" to "G" keys 10 to 16; any other code
// names no key.
int keyNumberOf(char keyCode) {
  if (keyCode >= '0' && keyCode <= '9') return keyCode - '0';
  if (keyCode >= 'A' && keyCode <= 'G') return keyCode - 'A' + 10;
  return BookingStore::kNoKey;
}

class Layout40p : public FixedLayout {
 public:
  // Looks up the cost-centre numbers of the terminal's readers 1 to 32.
  explicit Layout40p(ReaderContext& context) : context_(context) {
    readerCostCentres_.load(context_.store, context_.terminalName);
  }

  Action fillRow(const FixedRecord& record, Buchungssatz& row) override {
    copyField<kReader40p>(record, row.BewLID);
    row.BewKst.assignCut(
        readerCostCentres_.costCentre(context_.store, context_.terminalName, row.BewLID.view()));
    setIdNumber<kBadge40p>(record, row);
    if (row.BewKst.empty()) {
      context_.output.record(RecordEvent::Kind::kCostCentreNotFound, row.BewIDN.view());
    }
    setBookingTime(record, kDate40p, row);
    copyField<kKeyCode40p>(record, row.BewKze);
    copyField<kFurther40p>(record, row.BewBer);

    const char keyCode = record.at(kKeyCode40p.offset);
    if (keyCode == kCanteenKeyCode) {
      context_.output.canteen(row, context_.canteen);
      return Action::kDone;
    }
    completeCountedBooking(context_, keyNumberOf(keyCode), runningNumber_, row);
    return Action::kInsert;
  }

 private:
  ReaderContext& context_;
  ReaderCostCentres readerCostCentres_;
  RunningNumber runningNumber_;
};

// --- 50p ---------------------------------------------------------------------

constexpr FixedFormat k50p = {k50pRecordLength, "50p", "   "};
constexpr DateFields kDate50p = {{0, 2}, {2, 2}, {4, 2}, {6, 6}};
constexpr RecordField kBadge50p = {12, 13};
constexpr RecordField kCostCentre50p = {25, 7};

class Layout50p : public FixedLayout {
 public:
  explicit Layout50p(ReaderContext& context) : context_(context) {}

  Action fillRow(const FixedRecord& record, Buchungssatz& row) override {
    setIdNumber<kBadge50p>(record, row);
    setBookingTime(record, kDate50p, row);

    std::string kst;
    if (!context_.store.getKidKst(leadingInt(record.field(kCostCentre50p)), &kst,
                                  context_.terminalName)
             .ok()) {
      kst = kUnknown;
      context_.output.record(RecordEvent::Kind::kCostCentreNotFound, row.BewIDN.view());
    }
    row.BewKst.assignCut(kst);

    int keyNumber = BookingStore::kNoKey;
    if (!context_.store.getTtaAps(context_.terminalName, &keyNumber).ok()) {
      keyNumber = BookingStore::kNoKey;
    }
    completeCountedBooking(context_, keyNumber, runningNumber_, row);
    return Action::kInsert;
  }

 private:
  ReaderContext& context_;
  RunningNumber runningNumber_;
};

// --- 62p ---------------------------------------------------------------------

constexpr FixedFormat k62p = {k62pRecordLength, "62p", "  "};
constexpr DateFields kDate62p = {{0, 2}, {2, 2}, {4, 2}, {6, 6}};
constexpr RecordField kRunningNumber62p = {12, 3};
constexpr RecordField kReader62p = {15, 2};
constexpr RecordField kErq62p = {17, 2};
constexpr RecordField kBadge62p = {19, 13};
constexpr RecordField kEra62p = {32, 1};

class Layout62p : public FixedLayout {
 public:
  Action fillRow(const FixedRecord& record, Buchungssatz& row) override {
    copyField<kReader62p>(record, row.BewLID);
    setBookingTime(record, kDate62p, row);
    copyField<kRunningNumber62p>(record, row.BewLfn);
    copyField<kErq62p>(record, row.BewErq);
    setIdNumber<kBadge62p>(record, row);
    copyField<kEra62p>(record, row.BewEra);
    (void)row.BewSto.assign("0");
    return Action::kInsert;
  }
};

}  // namespace

int read40p(InputFile& file, ReaderContext& context) {
  Layout40p layout(context);  // looks up the readers' cost centres before the file is measured
  return readFixedRecords(file, context, k40p, layout);
}

int read50p(InputFile& file, ReaderContext& context) {
  Layout50p layout(context);
  return readFixedRecords(file, context, k50p, layout);
}

int read62p(InputFile& file, ReaderContext& context) {
  Layout62p layout;
  return readFixedRecords(file, context, k62p, layout);
}

}  // namespace brindlecot
