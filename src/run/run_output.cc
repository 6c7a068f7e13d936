#include "run/run_output.h"

namespace brindlecot {

void RunOutput::write(Kind kind, std::string_view text) {
  if (kind == Kind::kLog) {
    log_->write(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), console_);
  }
}

void RunOutput::emit(Kind kind, std::string_view text) {
  if (waiting_.empty() || releasing_) {
    write(kind, text);
    return;
  }
  waiting_.push_back({kind, std::string(text)});
}

void RunOutput::beginRelease() { releasing_ = true; }

void RunOutput::endRelease() {
  releasing_ = false;
  if (waiting_.empty()) return;
  waiting_.pop_front();  // the place just filled
  while (!waiting_.empty() && waiting_.front().kind != Kind::kHold) {
    write(waiting_.front().kind, waiting_.front().text);
    waiting_.pop_front();
  }
}

}  // namespace brindlecot
