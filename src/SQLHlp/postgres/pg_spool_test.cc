// The replay spool: the stored rows come back in order, byte for byte.
#include "SQLHlp/postgres/pg_spool.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brindlecot {
namespace {

using Append = std::pair<std::size_t, std::string>;

// Collects every replayed append. When the callback is handed the append at index failAt (counting
// from zero), it returns kDeadlock without recording it.
std::vector<Append> replayAll(RowSpool& spool, Status* status, std::size_t failAt = SIZE_MAX) {
  std::vector<Append> seen;
  *status = spool.replay([&](std::size_t insert, std::string_view data) {
    if (seen.size() == failAt) return Status(Status::kDeadlock);
    seen.emplace_back(insert, std::string(data));
    return Status::OK();
  });
  return seen;
}

TEST(RowSpoolTest, ReplaysEveryAppendInOrderAndKeepsTakingMore) {
  RowSpool spool;
  Status status;
  EXPECT_TRUE(replayAll(spool, &status).empty());
  EXPECT_TRUE(status.ok());

  // The explicit length keeps all four bytes, the zero byte included, so the spool must carry raw
  // lengths rather than C strings.
  const std::string first("PG\0\xFF", 4), second = "\xE4\x80 x";
  spool.append(3, first);
  spool.append(0, second);
  const std::vector<Append> expected = {{3, first}, {0, second}};
  EXPECT_EQ(replayAll(spool, &status), expected);
  EXPECT_TRUE(status.ok());

  // An empty append still counts as a record, with a header of length zero.
  spool.append(1, "");
  std::vector<Append> more = expected;
  more.emplace_back(1, "");
  EXPECT_EQ(replayAll(spool, &status), more) << "appends after a replay follow the earlier ones";

  // With failAt 1, the first append is recorded and the second fails, so replay stops after one.
  EXPECT_EQ(replayAll(spool, &status, 1).size(), 1u);
  EXPECT_EQ(status.sqlcode(), Status::kDeadlock) << "a failing replay ends with its status";
  EXPECT_EQ(replayAll(spool, &status), more) << "and the spool stays whole";

  // clear() drops the file and the count, so the next replay has nothing to hand over.
  spool.clear();
  EXPECT_TRUE(replayAll(spool, &status).empty());
}

}  // namespace
}  // namespace brindlecot
