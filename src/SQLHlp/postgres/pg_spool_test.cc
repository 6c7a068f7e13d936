// The replay spool: executions and COPY data come back in order, byte for
// byte, NULL told apart from the empty text.
#include "SQLHlp/postgres/pg_spool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brindlecot {
namespace {

using Execution = std::pair<std::size_t, std::vector<std::optional<std::string>>>;

std::vector<Execution> replayAll(ExecutionSpool& spool, Status* status, std::size_t failAt = SIZE_MAX) {
  std::vector<Execution> seen;
  *status = spool.replay([&](std::size_t statement, const std::vector<const char*>& values) {
    if (seen.size() == failAt) return Status(Status::kDeadlock);
    Execution execution{statement, {}};
    for (const char* value : values) {
      execution.second.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    seen.push_back(std::move(execution));
    return Status::OK();
  }, [&](std::size_t copy, std::string_view data) {
    if (seen.size() == failAt) return Status(Status::kDeadlock);
    seen.push_back({copy, {std::string("data:").append(data)}});
    return Status::OK();
  });
  return seen;
}

TEST(ExecutionSpoolTest, ReplaysEveryExecutionInOrderAndKeepsTakingMore) {
  ExecutionSpool spool;
  Status status;
  EXPECT_TRUE(replayAll(spool, &status).empty());
  EXPECT_TRUE(status.ok());

  const std::string bytes = "\xE4\x80 x";
  const char* first[] = {"T01", nullptr, "", bytes.c_str()};
  const char* second[] = {"T02"};
  spool.append(3, first);
  spool.append(0, second);
  const std::vector<Execution> expected = {
      {3, {"T01", std::nullopt, "", bytes}},
      {0, {"T02"}},
  };
  EXPECT_EQ(replayAll(spool, &status), expected);
  EXPECT_TRUE(status.ok());

  spool.append(1, second);
  const std::string data("PG\0\xFF", 4);
  spool.appendData(2, data);
  std::vector<Execution> more = expected;
  more.push_back({1, {"T02"}});
  more.push_back({2, {"data:" + data}});
  EXPECT_EQ(replayAll(spool, &status), more) << "appends after a replay follow the earlier ones";

  EXPECT_EQ(replayAll(spool, &status, 1).size(), 1u);
  EXPECT_EQ(status.sqlcode(), Status::kDeadlock) << "a failing execution ends the replay with its status";
  EXPECT_EQ(replayAll(spool, &status), more) << "and the spool stays whole";

  spool.clear();
  EXPECT_TRUE(replayAll(spool, &status).empty());
  EXPECT_EQ(spool.size(), 0u);
}

}  // namespace
}  // namespace brindlecot
