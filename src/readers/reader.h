// What every source-file reader gets and gives.
//
// A reader takes the open source file, positioned at its start, reads every
// record, fills one Buchungssatz per record, completes it from the master
// data, and inserts it (or hands a canteen booking to the canteen store). It
// reports duplicates and failures itself and returns 0, or the first failing
// insert's code; a file it cannot read at all gives the reader's own code.
// It neither closes the file nor commits.
//
// A record that cannot be a booking (a dta line too long or with too few
// fields, a record holding a NUL byte, ...) is a malformed record: reported
// with reportMalformedRecord, nothing of it stored, no running number used.
// Everything a reader reports goes through its BookingReports, which keeps
// the reports in the order of the records.
#ifndef BRINDLECOT_READERS_READER_H_
#define BRINDLECOT_READERS_READER_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
#include "base/input_file.h"
#include "readers/booking_reports.h"

namespace brindlecot {

struct ReaderContext {
  BookingStore& store;
  CanteenStore& canteen;
  BookingReports& output;
  std::string_view terminalName;  // the terminal named on the command line
};

using ReaderFunction = int (*)(InputFile& file, ReaderContext& context);

// A source type the import knows: one entry of the table in reader.cc. A new
// type is a reader function and one more entry there.
struct SourceType {
  std::string_view code;       // the upper-cased type argument's first three letters
  InputFile::Mode mode;        // how its file is opened
  ReaderFunction read;
  std::string_view usageLine;  // its line in the usage text
  std::size_t recordLength = 0;  // fixed-length records: their length; 0 for text
};

// The lengths of the fixed-length records.
inline constexpr std::size_t k40pRecordLength = 29;
inline constexpr std::size_t k50pRecordLength = 32;
inline constexpr std::size_t k62pRecordLength = 33;

// Every source type, in the order of the usage text.
std::span<const SourceType> sourceTypes();

// The type of an (upper-cased) type code, or null when there is none.
const SourceType* findSourceType(std::string_view typeCode);

// The mode a file of a type without a reader is opened in.
inline constexpr InputFile::Mode kUnknownTypeMode = InputFile::Mode::kBinary;

// Reports a malformed record: the record as read, byte for byte, in the run
// log ("\nFEHLERHAFTER BUCHUNGSSATZ: <record>"), "FEHLERHAFTER BUCHUNGSSATZ !!"
// on the console in every mode, and the record to the run's observer (without
// a final line feed).

int readDta(InputFile& file, ReaderContext& context);
int read40p(InputFile& file, ReaderContext& context);
int read50p(InputFile& file, ReaderContext& context);
int read62p(InputFile& file, ReaderContext& context);

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_READER_H_
