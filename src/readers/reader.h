// What every source-file reader gets and gives.
//
// A reader takes the open source file, positioned at its start, reads every
// record, fills one Buchungssatz per record, completes it from the master
// data, and inserts it (or hands a canteen booking to the canteen store). It
// reports duplicates and failures itself and returns 0, or the first failing
// insert's code; a file it cannot read at all gives the reader's own code.
// It neither closes the file nor commits.
#ifndef BRINDLECOT_READERS_READER_H_
#define BRINDLECOT_READERS_READER_H_

#include <string_view>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
#include "run/input_file.h"
#include "run/run_output.h"

namespace brindlecot {

struct ReaderContext {
  BookingStore& store;
  CanteenStore& canteen;
  RunOutput& output;
  std::string_view terminalName;  // the terminal named on the command line
};

using ReaderFunction = int (*)(InputFile& file, ReaderContext& context);

// The reader for an (upper-cased) type code, or null when there is none.
ReaderFunction readerForType(std::string_view typeCode);

// The stream mode a type code's file is opened in.
InputFile::Mode streamModeForType(std::string_view typeCode);

int readDta(InputFile& file, ReaderContext& context);
int read40p(InputFile& file, ReaderContext& context);
int read50p(InputFile& file, ReaderContext& context);
int read62p(InputFile& file, ReaderContext& context);

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_READER_H_
