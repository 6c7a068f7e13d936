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
  if (event.isOutcome()) ++read;
  ++(this->*kCountOf[static_cast<std::size_t>(event.kind)]);
  if (event.kind == RecordEvent::Kind::kFailed && !firstFailure) firstFailure = event.code;
  if (next_ != nullptr) next_->onRecord(event);
}

}  // namespace brindlecot
