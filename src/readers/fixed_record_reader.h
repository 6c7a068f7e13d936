// The skeleton that the fixed-length readers (40p, 50p, 62p) share.
//
// readFixedRecords measures the file first. A file too short to hold one
// record is reported and read no further (result 0); a file whose size is
// not a whole number of records, or cannot be measured, is reported and
// refused (result -1); an empty file gives 0 without a word. Otherwise it
// reads the file record by record (streamed, memory stays flat), echoes each
// record in debug mode, hands a cleared row with BewSrc and BewTID set to the
// format's layout to fill, and inserts the row unless the layout has dealt
// with the record itself. Insert outcomes are reported through the
// context's BookingReports; the result is 0 or the first failing insert's code.
//
// A record that holds a NUL byte anywhere is a malformed record
// (reportMalformedRecord): the terminals write text, and a NUL would cut a
// field short. It is reported whole, as read, and goes no further: nothing
// of it is stored and it takes no running number.
#ifndef BRINDLECOT_READERS_FIXED_RECORD_READER_H_
#define BRINDLECOT_READERS_FIXED_RECORD_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "BrindlecotSQL/buchungssatz.h"
#include "readers/reader.h"
#include "readers/running_number.h"
#include "base/text_util.h"

namespace brindlecot {

// What sets the formats apart in the skeleton.
struct FixedFormat {
  std::size_t recordLength;
  std::string_view typeText;     // "40p": in the messages and in BewSrc
  std::string_view errorIndent;  // leads the console line of an insert error
};

// A field of a record: `width` bytes from `offset`.
struct RecordField {
  std::size_t offset;
  std::size_t width;
};

// One record as read, exactly recordLength bytes, none of them NUL.
class FixedRecord {
 public:
  explicit FixedRecord(std::string_view bytes) : bytes_(bytes) {}

  // A field's bytes.
  std::string_view field(RecordField f) const { return bytes_.substr(f.offset, f.width); }
  // One byte of the record.
  char at(std::size_t offset) const { return bytes_[offset]; }

 private:
  std::string_view bytes_;
};

// Copies field F of `record` into `target`; the field's width is checked
// against the column's capacity when compiling, so nothing is ever cut.
template <RecordField F, std::size_t Capacity>
void copyField(const FixedRecord& record, FixedText<Capacity>& target) {
  static_assert(F.width <= FixedText<Capacity>::kMaxLength, "field wider than its column");
  (void)target.assign(record.field(F));
}

// Where a format keeps the booking's date and time.
struct DateFields {
  RecordField day, month, year;  // two digits each, the year within the century
  RecordField time;              // hhmmss
};

// BewDtm: "20", year, month, day, then "000000" when the date has all its
// eight characters. BewUhr: the date's eight characters, then the time.
// At most two characters of each date field and six of the time are taken.
void setBookingTime(const FixedRecord& record, const DateFields& fields, Buchungssatz& row);

// BewIDN: the badge field without its trailing blanks and tabs; " " when
// nothing is left.
template <RecordField Badge>
void setIdNumber(const FixedRecord& record, Buchungssatz& row) {
  copyField<Badge>(record, row.BewIDN);
  std::string id(row.BewIDN.view());
  trimRight(id);
  (void)row.BewIDN.assign(id.empty() ? std::string_view(" ") : std::string_view(id));
}

// How one format fills its rows.
class FixedLayout {
 public:
  enum class Action { kInsert, kDone };  // kDone: the record needs no insert

  virtual ~FixedLayout() = default;
  // Fills `row` (cleared, BewSrc and BewTID set) from `record`.
  virtual Action fillRow(const FixedRecord& record, Buchungssatz& row) = 0;
};

int readFixedRecords(InputFile& file, ReaderContext& context, const FixedFormat& format,
                     FixedLayout& layout);

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_FIXED_RECORD_READER_H_
