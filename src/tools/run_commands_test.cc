// brindlecot-admin check and runs, end to end through the binary in a
// product tree: standard output, exit status, and what they leave alone.
#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::RunResult;

const char kSummaryTail[] = "nothing was stored (rolled back); the run log was not written\n";

std::string summary(int read, int stored, int duplicates, int malformed, int failed, int typeNotFound,
                    int kstNotFound) {
  return "summary: " + std::to_string(read) + " records read: " + std::to_string(stored) +
         " would be stored, " + std::to_string(duplicates) + " duplicates, " + std::to_string(malformed) +
         " malformed, 0 canteen, " + std::to_string(failed) + " failed; booking type not found " +
         std::to_string(typeNotFound) + ", cost centre not found " + std::to_string(kstNotFound) + "\n" +
         kSummaryTail;
}

class CheckCommandTest : public testing::SeededTreeTest {};

TEST_P(CheckCommandTest, ReportsEveryRecordAndStoresNothing) {
  tree_->writeSource("ok.dta",
                     "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                     "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                     "T01,3,4712,20231224,20231224073015,F01,000,SO=1\r\n");
  tree_->writeSource("bad.dta",
                     "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                     "T01,3\r\n"
                     "T01,3,4713,20231224,20231224253015,F01,000,SO=1\r\n");
  // Terminal T02 has no readers and no keys in the master data.
  tree_->writeSource("t02.40p", "4711         2412230730151030");  // 29 bytes, key 1, reader 03
  const struct {
    std::vector<std::string> args;
    int exitStatus;
    std::string report;
  } cases[] = {
      {{"check", "ok.dta", "dta", "T01"},
       0,
       "record 1: ID 4711: would be stored\n"
       "record 2: ID 4711: duplicate, stored already\n"
       "record 3: ID 4712: would be stored\n" +
           summary(3, 2, 1, 0, 0, 0, 0)},
      {{"check", "bad.dta", "dta", "T01"},
       1,
       "record 1: ID 4711: would be stored\n"
       "record 2: malformed, skipped: T01,3\n"
       "record 3: ID 4713: would fail with -1850 (the date or time is not valid)\n" +
           summary(3, 1, 0, 1, 1, 0, 0)},
      {{"check", "t02.40p", "40p", "T02"},
       0,
       "record 1: ID 4711: cost centre not found\n"
       "record 1: ID 4711: booking type not found (stored as \"???\")\n"
       "record 1: ID 4711: would be stored\n" +
           summary(1, 1, 0, 0, 0, 1, 1)},
      {{"check", "missing.dta", "dta", "T01"},
       1,
       "stopped: the source file cannot be opened (missing, unreadable, or not a regular file)\n" +
           summary(0, 0, 0, 0, 0, 0, 0)},
      {{"check", "ok.dta", "xyz", "T01"},
       1,
       "stopped: the source type is unknown (known: dta, 40p, 50p, 62p)\n" + summary(0, 0, 0, 0, 0, 0, 0)},
      {{"check", "ok.dta", "dta"}, 2, ""},
      {{"check", "ok.dta", "dta", "T01", "/D"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
    RunResult r = tree_->runAdmin(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.console, c.report);
  }
  EXPECT_TRUE(tree_->bookings().empty());
  EXPECT_FALSE(std::filesystem::exists(tree_->logPath()));
  EXPECT_FALSE(std::filesystem::exists(tree_->paths().runRecords));

  // The import afterwards stores what the dry run said it would.
  EXPECT_EQ(tree_->run({"ok.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(tree_->bookings().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, CheckCommandTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

TEST(RunsCommandTest, PrintsTheRecordsOldestFirstAndFilters) {
  testing::ProductTree tree;
  tree.createDatabase();
  tree.seedMasterData();
  tree.writeSource("x.dta", "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n");
  ASSERT_EQ(tree.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  ASSERT_EQ(tree.run({"missing.dta", "dta", "T01"}).exitStatus, 90);
  testing::writeFile(tree.paths().runRecordsBackup,
                     "{\"start\":\"2020-01-02T03:04:05+00:00\",\"type\":\"40p\",\"exit_status\":0}\n"
                     "not a record\n");

  RunResult all = tree.runAdmin({"runs"});
  EXPECT_EQ(all.exitStatus, 0);
  const std::size_t header = all.console.find("start ");
  const std::size_t old = all.console.find("2020-01-02T03:04:05+00:00");
  const std::size_t first = all.console.find(" x.dta\n");
  const std::size_t second = all.console.find(" missing.dta\n");
  EXPECT_EQ(header, 0u) << all.console;
  EXPECT_TRUE(header < old && old < first && first < second) << all.console;
  EXPECT_NE(all.console.find("skipped, being no run record: 1 line(s)\n"), std::string::npos);

  RunResult failed = tree.runAdmin({"runs", "--failed"});
  EXPECT_EQ(failed.console.find(" x.dta\n"), std::string::npos) << failed.console;
  EXPECT_NE(failed.console.find(" missing.dta\n"), std::string::npos) << failed.console;

  RunResult recent = tree.runAdmin({"runs", "--since", "2021-01-01"});
  EXPECT_EQ(recent.console.find("2020-01-02"), std::string::npos) << recent.console;
  EXPECT_NE(recent.console.find(" x.dta\n"), std::string::npos) << recent.console;

  RunResult none = tree.runAdmin({"runs", "--since", "2999-01-01", "--failed"});
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_TRUE(none.console.starts_with("no runs recorded in ")) << none.console;

  for (std::vector<std::string> bad : {std::vector<std::string>{"runs", "--since"},
                                       {"runs", "--since", "13.12.2026"},
                                       {"runs", "--all"}}) {
    EXPECT_EQ(tree.runAdmin(bad).exitStatus, 2) << bad.back();
  }
}

#ifndef _WIN32
// Only regular files are read: a FIFO in place of the records (no writer
// would ever come) or a device is passed over, with a time limit in case.
TEST(RunsCommandTest, ReadsOnlyRegularFiles) {
  testing::ProductTree tree;
  ASSERT_EQ(::mkfifo(tree.paths().runRecords.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tree.paths().runRecordsBackup);
  RunResult r = tree.runAdmin({"runs"}, 20);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.console.starts_with("no runs recorded in ")) << r.console;
}
#endif

}  // namespace
}  // namespace brindlecot
