/*
 * write turns each LF into CR LF and ends the line with CR LF, then either holds it in the open
 * group or appends it, with any held group first. Appending goes through appendRotating, which
 * renames the log to its backup once it passes the limit and, in a run's first rotations, shifts
 * the older generations. The size after each append decides whether the next grouped line may
 * wait.
 */
#include "run/run_log.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "base/text_util.h"

namespace brindlecot {

void RunLog::enable(std::string logPath, std::string backupPath) {
  logPath_ = std::move(logPath);
  generations_ = {backupPath};
  for (int number = 1; number <= kOlderGenerations; ++number) {
    generations_.push_back(olderGenerationPath(backupPath, number));
  }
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
  // A line waits in the group only while the log's size is known and the log plus all waiting
  // bytes stays within the limit and the group buffer; otherwise the group is flushed first, so
  // the line that crosses the limit is appended alone and rotates as without a group.
  if (groups_ > 0 && size_ >= 0 && size_ + after <= kRotationLimit && grouped_.size() + line_.size() <= kGroupBytes) {
    grouped_ += line_;
    return;
  }
  writeGrouped();
  append(line_);
}

void RunLog::endGroup() {
  if (groups_ > 0 && --groups_ == 0) writeGrouped();
}

void RunLog::writeGrouped() {
  if (grouped_.empty()) return;
  append(grouped_);
  grouped_.clear();
}

void RunLog::append(std::string_view bytes) {
  appendRotating(logPath_, generations_, rotations_ < kShiftingRotations, bytes, &size_);
  // Size 0 means this append rotated, which counts towards the rotations that shift generations.
  if (size_ == 0) ++rotations_;
}

bool appendRotating(const std::string& path, std::span<const std::string> generations, bool shift,
                    std::string_view bytes, std::int64_t* size) {
  bool rotated = false;
  auto rotate = [&] {
    // The generations move on as far as the first one missing, so that a
    // rotation whose last rename failed moves nothing more when it is tried
    // again with the next line.
    std::size_t moved = shift ? generations.size() - 1 : 0;
    for (std::size_t i = 0; i < moved; ++i) {
      if (!platform::pathExists(generations[i])) moved = i;
    }
    for (std::size_t i = moved; i > 0; --i) platform::replaceFile(generations[i - 1], generations[i]);
    rotated = platform::replaceFile(path, generations[0]);
  };
  std::int64_t after = -1;
  const bool written = platform::appendToFile(path, bytes, &after, RunLog::kRotationLimit, rotate);
  if (size != nullptr) *size = rotated ? 0 : after;
  return written;
}

bool appendRotating(const std::string& path, const std::string& backupPath, std::string_view bytes,
                    std::int64_t* size) {
  return appendRotating(path, std::span(&backupPath, 1), false, bytes, size);
}

std::string olderGenerationPath(std::string_view backupPath, int number) {
  const std::size_t name = backupPath.find_last_of("/\\");
  std::size_t dot = backupPath.rfind('.');
  // A dot in a directory name, or one that starts the file name, is no extension: "/a/.bak" gets
  // "/a/.bak.1".
  if (dot == std::string_view::npos || (name != std::string_view::npos && dot < name) || dot == name + 1) {
    dot = backupPath.size();
  }
  return std::string(backupPath.substr(0, dot)) + "." + std::to_string(number) +
         std::string(backupPath.substr(dot));
}

std::string getTimestamp() {
  const std::tm local = platform::localTime(std::time(nullptr));
  return strprintf("%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace brindlecot
