// What became of each record of a run, told to whoever watches the run: the
// run's counts for its run record, the dry run's report. The readers tell
// it through RunOutput::record, which keeps the events in the order of the
// records even when the database answers an insert later.
//
// Every record ends with exactly one outcome (stored, duplicate, malformed,
// failed, canteen); a note (booking type or cost centre not found, a lookup
// that failed) comes before the outcome of the record it belongs to.
#ifndef BRINDLECOT_RUN_RUN_OBSERVER_H_
#define BRINDLECOT_RUN_RUN_OBSERVER_H_

#include <string>

namespace brindlecot {

struct RecordEvent {
  // (RunStats counts by this order.)
  enum class Kind {
    // outcomes
    kStored,     // inserted (the run's commit still to come)
    kDuplicate,  // the booking is stored already
    kMalformed,  // not a booking: reported and skipped
    kFailed,     // the insert failed with `code`
    kCanteen,    // handed to the canteen store; `code` is its answer (0: taken)
    // notes
    kBookingTypeNotFound,  // the booking type became "???"
    kCostCentreNotFound,   // the cost centre stayed empty, or became "???"
    kLookupFailed,         // a master-data lookup failed with `code` (not "no row"):
                           // its text stayed empty, as for a lookup that found nothing
  };
  Kind kind = Kind::kStored;
  int code = 0;
  std::string label;  // the booking's ID number; the text of a malformed record

  bool isOutcome() const { return kind <= Kind::kCanteen; }
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void onRecord(const RecordEvent& event) = 0;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_OBSERVER_H_
