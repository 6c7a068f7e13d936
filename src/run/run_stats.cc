#include "run/run_stats.h"

namespace brindlecot {

void RunStats::onRecord(const RecordEvent& event) {
  if (event.isOutcome()) ++read;
  switch (event.kind) {
    case RecordEvent::Kind::kStored:
      ++stored;
      break;
    case RecordEvent::Kind::kDuplicate:
      ++duplicates;
      break;
    case RecordEvent::Kind::kMalformed:
      ++malformed;
      break;
    case RecordEvent::Kind::kFailed:
      ++failed;
      if (!firstFailure) firstFailure = event.code;
      break;
    case RecordEvent::Kind::kCanteen:
      ++canteen;
      break;
    case RecordEvent::Kind::kBookingTypeNotFound:
      ++bookingTypeNotFound;
      break;
    case RecordEvent::Kind::kCostCentreNotFound:
      ++costCentreNotFound;
      break;
  }
  if (next_ != nullptr) next_->onRecord(event);
}

}  // namespace brindlecot
