// Inside the server backend: the rows the run's transaction stored, in the
// binary form COPY sent them (pg_columns.h), per insert and in order, kept
// in a temporary file so that memory stays flat whatever the run's size.
// After a deadlock the transaction begins anew and the spool is replayed.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_SPOOL_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "SQLHlp/status.h"
#include "util/file_closer.h"

namespace brindlecot {

class RowSpool {
 public:
  // Receives the rows of one append: the insert's number and their data.
  using Replay = std::function<Status(std::size_t insert, std::string_view data)>;

  // Forgets every row (a new transaction).
  void clear();
  // Adds rows of insert `insert`. A failure to write is remembered and
  // reported by replay(): the run goes on as long as no replay is needed.
  void append(std::size_t insert, std::string_view data);
  // Hands every append, in order, to `replay`; stops at the first that fails
  // and gives its status. Status::kServerSpoolFailure when the file could
  // not be written or read.
  Status replay(const Replay& replay);

 private:
  bool write(const void* bytes, std::size_t size);
  Status readFailure();

  FilePtr file_;  // each append: insert number and length (two words), then the data
  std::size_t records_ = 0;
  bool failed_ = false;
  std::string data_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_SPOOL_H_
