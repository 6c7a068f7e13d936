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
  buffer_.clear();
  for (char c : text) {
    if (c == '\n') buffer_ += '\r';
    buffer_ += c;
  }
  buffer_ += "\r\n";

  std::FILE* file = std::fopen(logPath_.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(buffer_.data(), 1, buffer_.size(), file);
  std::fflush(file);
  const std::int64_t size = platform::fileSize(file);
  std::fclose(file);
  if (size > kRotationLimit) platform::replaceFile(logPath_, backupPath_);
}

std::string getTimestamp() {
  const std::tm local = platform::localTime(std::time(nullptr));
  return strprintf("%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace brindlecot
