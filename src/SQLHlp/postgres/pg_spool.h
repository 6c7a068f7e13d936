// The executions that changed rows in the run's transaction, in order, kept
// in a temporary file so that memory stays flat whatever the run's size: a
// statement with its values, or the data of a COPY that stored a batch.
// When the server aborts the transaction, the backend begins it anew and
// replays the spool, so that only the failed statement is lost.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_SPOOL_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/status.h"
#include "util/file_closer.h"

namespace brindlecot {

class ExecutionSpool {
 public:
  // Receives one execution: its statement number and its values (null for NULL).
  using Replay = std::function<Status(std::size_t statement, const std::vector<const char*>& values)>;
  // Receives the data of one COPY, by the number it was added with.
  using ReplayData = std::function<Status(std::size_t copy, std::string_view data)>;

  // Forgets every execution (a new transaction).
  void clear();

  // Adds one execution. A failure to write is remembered and reported by
  // replay(): the run goes on as long as no replay is needed.
  void append(std::size_t statement, std::span<const char* const> values);
  // Adds the data of COPY `copy`, kept as it is.
  void appendData(std::size_t copy, std::string_view data);

  // Hands every execution, in order, to `replay`; stops at the first that
  // fails and gives its status. Status::kServerSpoolFailure when the file
  // could not be written or read.
  Status replay(const Replay& replay, const ReplayData& replayData);

  std::size_t size() const { return records_; }

 private:
  static constexpr uint32_t kNullLength = 0xFFFFFFFF;
  static constexpr uint32_t kDataRecord = 0xFFFFFFFF;  // as a value count: a COPY's data follows
  static constexpr std::size_t kBufferBytes = 1 << 16;

  // Appends a word to record_.
  bool putWord(std::size_t value);
  bool open();
  void write();
  bool getWord(uint32_t* word);
  Status readFailure();

  // Each record: statement number, value count, then per value its length
  // (kNullLength for NULL) and bytes; written in one piece from record_.
  FilePtr file_;
  std::string record_;
  std::size_t records_ = 0;
  bool failed_ = false;
  std::vector<std::string> texts_;
  std::string data_;
  std::vector<const char*> values_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_SPOOL_H_
