/*
 * Builds a RecordEvent from its parts and hands it to the observer, if one is set.
 */
#include "run/run_output.h"

namespace brindlecot {

void RunOutput::record(RecordEvent::Kind kind, std::string_view label, int code) {
  if (observer_ == nullptr) return;
  RecordEvent event;
  event.kind = kind;
  event.code = code;
  event.label = label;
  observer_->onRecord(event);
}

}  // namespace brindlecot
