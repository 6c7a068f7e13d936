// readerKstTable: the cost-centre numbers of a terminal's readers 1 to 32, as
// the reader assignment gives them (an empty entry where a reader has none),
// and the cost centre of a booking's reader found through them.
#ifndef BRINDLECOT_READERS_READER_COST_CENTRES_H_
#define BRINDLECOT_READERS_READER_COST_CENTRES_H_

#include <array>
#include <string>
#include <string_view>

#include "BrindlecotSQL/booking_store.h"

namespace brindlecot {

class ReaderCostCentres {
 public:
  static constexpr int kReaders = 32;

  // Fills the table with getZlsKst for readers 1 to 32 of `terminalName`.
  // The master data is constant during the run's transaction, so a table
  // whose 32 lookups all found a row or found none is filled only once.
  void load(BookingStore& store, std::string_view terminalName);

  // The cost-centre text (getKidKst, whatever its code) of the reader that
  // `readerField` names; empty when the reader is outside 1 to 32 or has an
  // empty entry, and then no lookup is made.
  std::string costCentre(BookingStore& store, std::string_view terminalName,
                         std::string_view readerField) const;

 private:
  std::array<std::string, kReaders> readerKstTable_;
  bool settled_ = false;  // every lookup found a row or none
  std::string settledFor_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_READER_COST_CENTRES_H_
