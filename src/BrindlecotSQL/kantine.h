// The hand-off of canteen bookings. A reader that recognises a canteen booking
// gives its row to insertKantine instead of the movement table. insertKantine
// reduces the row to the seven values of a canteen entry, hands them to the
// canteen store and gives back the store's code; reporting it is the
// caller's part (readers/booking_reports.h). A canteen booking never changes
// the run's result.
#ifndef BRINDLECOT_BRINDLECOTSQL_KANTINE_H_
#define BRINDLECOT_BRINDLECOTSQL_KANTINE_H_

#include <string_view>

#include "BrindlecotSQL/buchungssatz.h"

namespace brindlecot {

// The seven values of one canteen entry, in the order the store takes them.
struct KantinenEintrag {
  std::string_view ausweis;  // first 8 characters of BewIDN
  std::string_view datum;    // yyyymmdd
  std::string_view uhrzeit;  // hhmm
  std::string_view stelle;   // always "01"
  std::string_view kennung;  // always "_K"
  std::string_view art;      // booking type
  std::string_view bon;      // "0001" or "0000"
};

class CanteenStore {
 public:
  virtual ~CanteenStore() = default;
  // storeKantine: 0 when the entry was taken over, else a database error code.
  virtual long storeKantine(const KantinenEintrag& entry) = 0;
};

// The canteen store of this system keeps nothing and reports success.
class EmptyCanteenStore : public CanteenStore {
 public:
  long storeKantine(const KantinenEintrag&) override { return 0; }
};

// Builds the entry from `row` into `entry` (its texts point into `row`),
// hands it to `store` and gives the store's code.
long insertKantine(const Buchungssatz& row, CanteenStore& store, KantinenEintrag* entry);

}  // namespace brindlecot

#endif  // BRINDLECOT_BRINDLECOTSQL_KANTINE_H_
