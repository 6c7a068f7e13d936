#include "SQLHlp/postgres/pg_spool.h"

#include <cstring>

namespace brindlecot {

void ExecutionSpool::clear() {
  file_.reset();
  records_ = 0;
  failed_ = false;
}

bool ExecutionSpool::open() {
  if (failed_) return false;
  if (!file_) {
    file_.reset(std::tmpfile());
    if (!file_ || std::setvbuf(file_.get(), nullptr, _IOFBF, kBufferBytes) != 0) {
      failed_ = true;
      return false;
    }
  }
  record_.clear();
  return true;
}

void ExecutionSpool::write() {
  if (std::fwrite(record_.data(), 1, record_.size(), file_.get()) == record_.size()) {
    ++records_;
  } else {
    failed_ = true;
  }
}

void ExecutionSpool::appendData(std::size_t copy, std::string_view data) {
  if (!open()) return;
  if (!putWord(copy) || !putWord(kDataRecord) || data.size() >= kDataRecord || !putWord(data.size())) {
    failed_ = true;
    return;
  }
  write();
  if (!failed_ && std::fwrite(data.data(), 1, data.size(), file_.get()) != data.size()) failed_ = true;
}

void ExecutionSpool::append(std::size_t statement, std::span<const char* const> values) {
  if (!open()) return;
  bool ok = putWord(statement) && putWord(values.size());
  for (const char* value : values) {
    if (!ok) break;
    if (value == nullptr) {
      ok = putWord(kNullLength);
      continue;
    }
    std::size_t length = std::strlen(value);
    ok = length < kNullLength && putWord(length);
    record_.append(value, length);
  }
  if (ok && values.size() != kDataRecord) {
    write();
  } else {
    failed_ = true;
  }
}

Status ExecutionSpool::replay(const Replay& replay, const ReplayData& replayData) {
  if (failed_) return Status(Status::kServerSpoolFailure, "the spool file could not be written");
  if (records_ == 0) return Status::OK();
  std::FILE* file = file_.get();
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return readFailure();
  Status status;
  for (std::size_t record = 0; record < records_ && status.ok(); ++record) {
    uint32_t statement = 0;
    uint32_t count = 0;
    if (!getWord(&statement) || !getWord(&count)) return readFailure();
    if (count == kDataRecord) {
      uint32_t length = 0;
      if (!getWord(&length)) return readFailure();
      data_.resize(length);
      if (std::fread(data_.data(), 1, length, file) != length) return readFailure();
      status = replayData(statement, data_);
      continue;
    }
    texts_.resize(count);
    values_.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      if (!getWord(&length)) return readFailure();
      if (length == kNullLength) continue;
      texts_[i].resize(length);
      if (std::fread(texts_[i].data(), 1, length, file) != length) return readFailure();
      values_[i] = texts_[i].c_str();
    }
    status = replay(statement, values_);
  }
  if (std::fseek(file, 0, SEEK_END) != 0) failed_ = true;
  return status;
}

bool ExecutionSpool::putWord(std::size_t value) {
  if (value > kNullLength) return false;
  uint32_t word = static_cast<uint32_t>(value);
  record_.append(reinterpret_cast<const char*>(&word), sizeof word);
  return true;
}

bool ExecutionSpool::getWord(uint32_t* word) { return std::fread(word, sizeof *word, 1, file_.get()) == 1; }

Status ExecutionSpool::readFailure() {
  failed_ = true;
  return Status(Status::kServerSpoolFailure, "the spool file cannot be read");
}

}  // namespace brindlecot
