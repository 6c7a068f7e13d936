/*
 * Stores each append as one record in a temporary file made on the first append, and hands the
 * records back in order on replay. After any write or read failure, failed_ drops later appends
 * and makes replay report kServerSpoolFailure until clear() starts over.
 */
#include "SQLHlp/postgres/pg_spool.h"

#include <cstdio>

namespace brindlecot {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

}  // namespace

void RowSpool::clear() {
  file_.reset();
  records_ = 0;
  failed_ = false;
}

bool RowSpool::write(const void* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, file_.get()) == size;
}

void RowSpool::append(std::size_t insert, std::string_view data) {
  if (failed_) return;
  if (!file_) {
    file_.reset(std::tmpfile());
    // A full 64 KiB buffer keeps small appends from each going to the file on their own.
    failed_ = !file_ || std::setvbuf(file_.get(), nullptr, _IOFBF, kBufferBytes) != 0;
    if (failed_) return;
  }
  const std::uint32_t words[] = {static_cast<std::uint32_t>(insert), static_cast<std::uint32_t>(data.size())};
  // A size over 32 bits fails before anything is written. A short write can leave a partial
  // record, but failed_ keeps it from ever being read.
  failed_ = data.size() > UINT32_MAX || !write(words, sizeof words) || !write(data.data(), data.size());
  if (!failed_) ++records_;
}

Status RowSpool::replay(const Replay& replay) {
  if (failed_) return Status(Status::kServerSpoolFailure, "the spool file could not be written");
  if (records_ == 0) return Status::OK();
  std::FILE* file = file_.get();
  // The flush makes the buffered records readable from the start of the file.
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return readFailure();
  Status status;
  for (std::size_t record = 0; record < records_ && status.ok(); ++record) {
    std::uint32_t words[2];
    if (std::fread(words, sizeof words, 1, file) != 1) return readFailure();
    // data_ is reused, so a replay allocates only when a record is longer than every earlier one.
    data_.resize(words[1]);
    if (std::fread(data_.data(), 1, data_.size(), file) != data_.size()) return readFailure();
    status = replay(words[0], data_);
  }
  // This goes back to the end so that later appends follow the replayed ones. It also runs after a
  // failing callback, which keeps the spool whole.
  if (std::fseek(file, 0, SEEK_END) != 0) failed_ = true;
  return status;
}

Status RowSpool::readFailure() {
  failed_ = true;
  return Status(Status::kServerSpoolFailure, "the spool file cannot be read");
}

}  // namespace brindlecot
