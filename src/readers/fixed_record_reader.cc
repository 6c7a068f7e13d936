/*
 * Reads files of fixed-length booking records. refuseBySize first compares the file size with the
 * format's record length and may end the read with its own result. readFixedRecords then takes one
 * record-sized block at a time and drops any block holding a NUL byte as malformed. For the rest,
 * it lets the format's FixedLayout fill a Buchungssatz and hands the row to BookingReports to
 * insert, unless the layout returns kDone. setBookingTime is the date and time step the layouts
 * share, and out.finish() gives the result once the file is read.
 */
#include "readers/fixed_record_reader.h"

#include <cstdint>
#include <optional>


namespace brindlecot {
namespace {

constexpr std::size_t kDateLength = 8;  // yyyymmdd
constexpr std::size_t kDateFieldWidth = 2;
constexpr std::size_t kTimeWidth = 6;  // hhmmss

// Reports a file of `size` bytes that cannot be read as records and gives
// the reader's result for it; nothing when the file is fit to read.
std::optional<int> refuseBySize(std::int64_t size, const FixedFormat& format, BookingReports& out) {
  const auto length = static_cast<std::int64_t>(format.recordLength);
  const auto shown = static_cast<long long>(size);
  const std::string type(format.typeText);
  // A file of at least one byte but shorter than one record, such as 28 bytes of a 29-byte format,
  // is reported and gives 0.
  if (size >= 1 && size < length) {
    out.log(strprintf("Quelldatei(%s): falsche Zeichenanzahl %lld", type.c_str(), shown));
    out.print(strprintf("Quelldatei(%s): unzul\xE4" "ssige Zeichen ???\n", type.c_str()));
    out.print(strprintf("Quelldatei(%s): Zeichenanzahl %lld\n", type.c_str(), shown));
    return 0;
  }
  // Any other size that is not a whole number of records, such as 30 or 57 bytes against 29, gives
  // -1; an empty file passes, as 0 is a multiple.
  if (size < 0 || size % length != 0) {
    const std::string message = strprintf("falsche Satzlaenge der Quelldatei(%s)", type.c_str());
    out.log(message);
    out.print(message + "\n");
    out.print(strprintf("Quelldatei(%s): Zeichenanzahl %lld\n", type.c_str(), shown));
    return -1;
  }
  return std::nullopt;
}

}  // namespace

// Day 24, month 12, year 23 and time 073015 give BewDtm 20231224000000 and BewUhr 20231224073015;
// no field is checked, so month 13 is stored as written.
void setBookingTime(const FixedRecord& record, const DateFields& fields, Buchungssatz& row) {
  std::string day = "20";
  day += record.field(fields.year).substr(0, kDateFieldWidth);
  day += record.field(fields.month).substr(0, kDateFieldWidth);
  day += record.field(fields.day).substr(0, kDateFieldWidth);
  // The time starts from the date before midnight is appended, so BewUhr gets the record's own
  // time.
  std::string time = day;
  if (day.size() == kDateLength) day += "000000";
  time += record.field(fields.time).substr(0, kTimeWidth);
  (void)row.BewDtm.assign(day);   // at most 14 characters
  (void)row.BewUhr.assign(time);  // at most 14 characters
}

int readFixedRecords(InputFile& file, ReaderContext& context, const FixedFormat& format,
                     FixedLayout& layout) {
  BookingReports& out = context.output;
  if (std::optional<int> refused = refuseBySize(file.size(), format, out)) return *refused;

  file.rewind();
  std::string buffer(format.recordLength, '\0');
  while (file.readBlock(buffer.data(), buffer.size())) {
    // The echo comes before the NUL check, so malformed records are echoed too.
    if (out.debugMode()) out.print(buffer + "\n");
    // A NUL byte anywhere rejects the whole record before the layout sees it, so it takes no
    // running number.
    if (buffer.find('\0') != std::string::npos) {
      reportMalformedRecord(out, buffer);
      continue;
    }
    const FixedRecord record(buffer);
    Buchungssatz row;
    (void)row.BewSrc.assign(format.typeText);
    (void)row.BewTID.assign(context.terminalName);  // the driver admits at most 49 characters
    // kDone means the layout dealt with the record itself (the 40p canteen booking), so nothing is
    // inserted.
    if (layout.fillRow(record, row) == FixedLayout::Action::kDone) continue;

    out.insert(row, {row.BewIDN.view(), row.BewTID.view(), row.BewDtm.view(), row.BewUhr.view(), row.BewArt.view()},
               format.errorIndent);
  }
  return out.finish();
}

}  // namespace brindlecot
