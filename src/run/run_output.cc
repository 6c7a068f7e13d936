#include "run/run_output.h"

namespace brindlecot {

void RunOutput::write(Kind kind, std::string_view text, RecordEvent& event) {
  switch (kind) {
    case Kind::kLog:
      log_->write(text);
      return;
    case Kind::kConsole:
      if (console_ != nullptr) std::fwrite(text.data(), 1, text.size(), console_);
      return;
    case Kind::kRecord:
      event.label = text;
      observer_->onRecord(event);
      return;
    case Kind::kHold:
      return;
  }
}

void RunOutput::emit(Kind kind, std::string_view text, RecordEvent event) {
  if (waiting_.empty() || releasing_) {
    write(kind, text, event);
    return;
  }
  waiting_.push_back({kind, std::string(text), std::move(event)});
}

void RunOutput::beginRelease() { releasing_ = true; }

void RunOutput::endRelease() {
  releasing_ = false;
  if (waiting_.empty()) return;
  waiting_.pop_front();  // the place just filled
  while (!waiting_.empty() && waiting_.front().kind != Kind::kHold) {
    Waiting& front = waiting_.front();
    write(front.kind, front.text, front.event);
    waiting_.pop_front();
  }
}

}  // namespace brindlecot
