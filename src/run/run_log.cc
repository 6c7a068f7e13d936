#include "run/run_log.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "run/text_util.h"

namespace brindlecot {

void RunLog::enable(std::string logPath, std::string backupPath) {
  logPath_ = std::move(logPath);
  backupPath_ = std::move(backupPath);
  enabled_ = true;
}

void RunLog::write(std::string_view text) {
  if (!enabled_) return;
  line_.clear();
  for (char c : text) {
    if (c == '\n') line_ += '\r';
    line_ += c;
  }
  line_ += "\r\n";

  const auto after = static_cast<std::int64_t>(grouped_.size() + line_.size());
  if (groups_ > 0 && size_ >= 0 && size_ + after <= kRotationLimit && grouped_.size() + line_.size() <= kGroupBytes) {
    grouped_ += line_;
    return;
  }
  writeGrouped();
  appendRotating(logPath_, backupPath_, line_, &size_);
}

void RunLog::endGroup() {
  if (groups_ > 0 && --groups_ == 0) writeGrouped();
}

void RunLog::writeGrouped() {
  if (grouped_.empty()) return;
  appendRotating(logPath_, backupPath_, grouped_, &size_);
  grouped_.clear();
}

bool appendRotating(const std::string& path, const std::string& backupPath, std::string_view bytes,
                    std::int64_t* size) {
  std::int64_t after = -1;
  const bool written = platform::appendToFile(path, bytes, &after);
  if (after > RunLog::kRotationLimit && platform::replaceFile(path, backupPath)) after = 0;
  if (size != nullptr) *size = after;
  return written;
}

std::string getTimestamp() {
  const std::tm local = platform::localTime(std::time(nullptr));
  return strprintf("%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace brindlecot
