#include "run/run_log.h"

#include <cstdio>
#include <ctime>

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
  long size = std::ftell(file);
  std::fclose(file);
  if (size > kRotationLimit) {
    std::remove(backupPath_.c_str());
    std::rename(logPath_.c_str(), backupPath_.c_str());
  }
}

std::string getTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return strprintf("%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace brindlecot
