#include "run/run_stats.h"

#include <cstddef>
#include <iterator>

namespace brindlecot {
namespace {

// The count of each kind of event, in the order of RecordEvent::Kind.
constexpr std::int64_t RunStats::*kCountOf[] = {
    &RunStats::stored, &RunStats::duplicates,          &RunStats::malformed,
    &RunStats::failed, &RunStats::canteen,             &RunStats::bookingTypeNotFound,
    &RunStats::costCentreNotFound,
};
static_assert(std::size(kCountOf) == static_cast<std::size_t>(RecordEvent::Kind::kCostCentreNotFound) + 1);

}  // namespace

void RunStats::onRecord(const RecordEvent& event) {
  if (event.kind == RecordEvent::Kind::kLookupFailed) {
    if (!lookupFailedForRecord_) ++lookupFailures;
    lookupFailedForRecord_ = true;
    if (!firstLookupFailure) firstLookupFailure = event.code;
    if (next_ != nullptr) next_->onRecord(event);
    return;
  }
  if (event.isOutcome()) {
    ++read;
    lookupFailedForRecord_ = false;
  } else if (lookupFailedForRecord_) {
    return;  // nothing was found because the lookup failed: counted as that
  }
  ++(this->*kCountOf[static_cast<std::size_t>(event.kind)]);
  if (event.kind == RecordEvent::Kind::kFailed && !firstFailure) firstFailure = event.code;
  if (next_ != nullptr) next_->onRecord(event);
}

}  // namespace brindlecot
