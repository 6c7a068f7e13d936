// brindlecot-admin check and runs, end to end through the binary in a
// product tree: standard output, exit status, and what they leave alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "run/run_record.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace testing {
extern const char kImportRoleSql[];  // schema/postgres-import-role.sql
}  // namespace testing
namespace {

using testing::RunResult;

const char kSummaryTail[] = "nothing was stored (rolled back); the run log was not written\n";

std::string summary(int read, int stored, int duplicates, int malformed, int failed, int typeNotFound,
                    int kstNotFound, int lookupFailed = 0) {
  return "summary: " + std::to_string(read) + " records read: " + std::to_string(stored) +
         " would be stored, " + std::to_string(duplicates) + " duplicates, " + std::to_string(malformed) +
         " malformed, 0 canteen, " + std::to_string(failed) + " failed; booking type not found " +
         std::to_string(typeNotFound) + ", cost centre not found " + std::to_string(kstNotFound) +
         ", lookup failed " + std::to_string(lookupFailed) + "\n" + kSummaryTail;
}

// The report after its two first lines (the database and the terminal),
// which must be there.
std::string afterHeader(const std::string& report) {
  const std::size_t database = report.find('\n');
  const std::size_t terminal = report.find('\n', database + 1);
  EXPECT_TRUE(report.starts_with("database: ")) << report;
  EXPECT_EQ(report.compare(database + 1, 9, "terminal "), 0) << report;
  return terminal == std::string::npos ? report : report.substr(terminal + 1);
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
  tree_->writeSource("short.40p", "4711         24122307301510");  // 27 bytes
  tree_->writeSource("long.50p", std::string(65, '1'));              // two records and a byte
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
      // Stored, but without its master data: not what the import should do.
      {{"check", "t02.40p", "40p", "T02"},
       1,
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
      {{"check", "short.40p", "40p", "T01"},
       1,
       "stopped: the file has 27 bytes, less than one 29-byte 40p record: the import reads nothing "
       "and ends with 0\n" +
           summary(0, 0, 0, 0, 0, 0, 0)},
      {{"check", "long.50p", "50p", "T01"},
       1,
       "stopped: the file's 65 bytes are not a whole number of 32-byte 50p records (1 over): the "
       "import reads nothing and ends with 255\n" +
           summary(0, 0, 0, 0, 0, 0, 0)},
      {{"check", "ok.dta", "dta"}, 2, ""},
      {{"check", "ok.dta", "dta", "T01", "/D"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
    RunResult r = tree_->runAdmin(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(c.exitStatus == 2 ? r.console : afterHeader(r.console), c.report);
  }
  EXPECT_TRUE(tree_->bookings().empty());
  EXPECT_FALSE(std::filesystem::exists(tree_->logPath()));
  EXPECT_FALSE(std::filesystem::exists(tree_->paths().runRecords));

  // The import afterwards stores what the dry run said it would.
  EXPECT_EQ(tree_->run({"ok.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(tree_->bookings().size(), 2u);
}

// The first lines name the database and why, and the terminal's master data.
TEST_P(CheckCommandTest, NamesTheDatabaseAndTheTerminalFirst) {
  tree_->writeSource("ok.dta", "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n");
  const bool embedded = GetParam() == testing::TestBackend::kSqlite;
  // The paths as the command sees them from the working directory.
  const ProductPaths seen = productPathsUnder(workDirRoot());
  const std::string defaultDatabase = "database: the embedded database " + seen.defaultDatabase;
  RunResult r = tree_->runAdmin({"check", "ok.dta", "dta", "T01"});
  EXPECT_TRUE(r.console.starts_with(embedded ? defaultDatabase + " (NET8 is empty)\n"
                                             : "database: the PostgreSQL server "))
      << r.console;
  EXPECT_NE(r.console.find("\nterminal T01: in the master data: client 1, licence 7, key table 10, status -\n"),
            std::string::npos)
      << r.console;
  const struct {
    std::string terminal;
    std::string line;
  } terminals[] = {
      {"T04", "terminal T04: in the master data: client 1, licence 7, key table 10, status 4 (its keys "
              "are out of use)\n"},
      {"T99", "terminal T99: not in the master data (VQS1140TRM): no cost centre or booking type of it "
              "can be found\n"},
  };
  for (const auto& t : terminals) {
    r = tree_->runAdmin({"check", "ok.dta", "dta", t.terminal});
    EXPECT_NE(r.console.find(t.line), std::string::npos) << r.console;
  }
  if (!embedded) return;

  // Why the embedded database is the one: each way the configuration leaves NET8 out.
  tree_->setConfig("NET8", std::string(41, 'x'));
  r = tree_->runAdmin({"check", "ok.dta", "dta", "T01"});
  EXPECT_TRUE(r.console.starts_with(defaultDatabase + " (NET8 has more than 40 characters and is ignored)\n"))
      << r.console;
  std::filesystem::remove(tree_->paths().config);
  r = tree_->runAdmin({"check", "ok.dta", "dta", "T01"});
  EXPECT_TRUE(r.console.starts_with(defaultDatabase + " (there is no configuration file " + seen.config + ")\n"))
      << r.console;
}

#ifdef BRINDLECOT_WITH_POSTGRES
// A refused connect shows the server's own message beside the code, in the
// check and in the import's run record.
TEST(CheckCommandServerTest, AFailedConnectShowsTheServersMessage) {
  BRINDLECOT_REQUIRE_BACKEND(testing::TestBackend::kPostgres);
  testing::ProductTree tree(testing::TestBackend::kPostgres);
  tree.createDatabase();
  tree.writeSource("ok.dta", "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n");
  tree.setConfig("PASS", "not the password");
  RunResult r = tree.runAdmin({"check", "ok.dta", "dta", "T01"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.console.find("stopped: the database connection failed with -1017 (the login is refused): "),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("password authentication failed"), std::string::npos) << r.console;

  EXPECT_EQ(tree.run({"ok.dta", "dta", "T01"}).exitStatus, 255);
  RunRecord record;
  const std::string line = testing::readFile(tree.paths().runRecords);
  ASSERT_TRUE(parseRunRecord(line.substr(0, line.find('\n')), &record)) << line;
  EXPECT_EQ(record.firstFailure, -1017);
  EXPECT_NE(record.failureMessage.find("password authentication failed"), std::string::npos) << line;
  EXPECT_EQ(record.failureMessage.find('\n'), std::string::npos) << line;
}

// The role that schema/postgres-import-role.sql creates (the README's SQL)
// may do all that an import and a check do, and a file delivered again.
TEST(ImportRoleTest, TheShippedGrantsAreAllTheImportNeeds) {
  BRINDLECOT_REQUIRE_BACKEND(testing::TestBackend::kPostgres);
  testing::ProductTree tree(testing::TestBackend::kPostgres);
  tree.createDatabase();
  tree.seedMasterData();
  const std::string role =
      "vqimport_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000);
  std::string sql = testing::kImportRoleSql;
  for (std::size_t at = 0; (at = sql.find("vqimport", at)) != std::string::npos; at += role.size()) {
    sql.replace(at, 8, role);
  }
  tree.db().exec(sql);
  tree.db().exec("alter role " + role + " password 'import secret'");
  tree.setConfig("LOGIN", role);
  tree.setConfig("PASS", "import secret");
  tree.writeSource("x.dta",
                   "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                   "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                   "T01,4,4712,20231224,20231224080000,F02,000,SO=1,Kostenstelle=12\r\n");

  RunResult check = tree.runAdmin({"check", "x.dta", "dta", "T01"});
  EXPECT_EQ(check.exitStatus, 0) << check.console;
  EXPECT_EQ(tree.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(tree.run({"x.dta", "dta", "T01"}).exitStatus, 0);  // every booking a duplicate
  EXPECT_EQ(tree.bookings().size(), 2u);
  RunResult runs = tree.runAdmin({"runs", "--failed"});
  EXPECT_TRUE(runs.console.starts_with("no runs recorded")) << runs.console;
  const std::string records = testing::readFile(tree.paths().runRecords);
  std::size_t complete = 0;
  for (std::size_t at = 0; (at = records.find("\"lookup_failures\":0,", at)) != std::string::npos; ++at) {
    ++complete;
  }
  EXPECT_EQ(complete, 2u) << records;

  // A site that took temporary tables from every role: a batch that meets a
  // held key cannot be sorted out row by row, and its bookings fail with
  // the server's refusal, every one logged.
  const auto onThisDatabase = [&tree](const std::string& grant) {
    tree.db().exec("do $$ begin execute format('" + grant + "', current_database()); end $$");
  };
  onThisDatabase("revoke temporary on database %I from public, " + role);
  tree.writeSource("y.dta",
                   "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                   "T01,3,4713,20231224,20231224090000,F01,000,SO=1\r\n");
  RunResult refused = tree.run({"y.dta", "dta", "T01"}, 60);
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_LT(refused.exitStatus, 1000) << "ended by a signal";
  EXPECT_NE(tree.log().find("-1031"), std::string::npos) << tree.log();
  EXPECT_EQ(tree.bookings().size(), 2u);
  onThisDatabase("grant temporary on database %I to public");
  tree.db().exec("drop owned by " + role + "; drop role " + role);
}

#endif

// A lookup that fails with an error is no "not found": the check shows it
// once per record with its code, the import stores the record as it always
// has, and its run record counts it.
TEST_P(CheckCommandTest, ALookupThatFailsIsShownAndCountedApart) {
  tree_->writeSource("x.dta",
                     "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n"
                     "T01,3,4712,20231224,20231224073015,F01,000,SO=1,Kostenstelle=5\r\n");
  tree_->db().exec("drop table VQS401ZLS");
  RunResult r = tree_->runAdmin({"check", "x.dta", "dta", "T01"});
  EXPECT_EQ(r.exitStatus, 1);
  const std::string failed =
      "a master-data lookup failed with -942 (a table is missing): the value it looks up stays empty\n";
  EXPECT_EQ(afterHeader(r.console), "record 1: " + failed + "record 1: ID 4711: would be stored\n"
                                    "record 2: " + failed + "record 2: ID 4712: would be stored\n" +
                                    summary(2, 2, 0, 0, 0, 0, 0, 2));

  EXPECT_EQ(tree_->run({"x.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(tree_->bookings().size(), 2u);
  RunRecord record;
  const std::string line = testing::readFile(tree_->paths().runRecords);
  ASSERT_TRUE(parseRunRecord(line.substr(0, line.find('\n')), &record)) << line;
  EXPECT_EQ(record.lookupFailures, 2);
  EXPECT_EQ(record.firstLookupFailure, -942);
  EXPECT_EQ(record.costCentreNotFound, 0);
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
                                       {"runs", "--since", "2026-13-01"},
                                       {"runs", "--all"}}) {
    EXPECT_EQ(tree.runAdmin(bad).exitStatus, 2) << bad.back();
  }
}

// Every count is shown, a failure's message on a line of its own, and no
// text reaches the console with a control character in it.
TEST(RunsCommandTest, ShowsEveryCountAndEscapesControlCharacters) {
  testing::ProductTree tree;
  tree.createDatabase();
  testing::writeFile(tree.paths().runRecords,
                     "{\"start\":\"2026-12-01T03:04:05+01:00\",\"type\":\"dta\",\"terminal\":\"T\\u001B[2J\","
                     "\"source\":\"a\\u0007b\\u009Dc.dta\",\"read\":9,\"stored\":1,\"duplicates\":2,"
                     "\"malformed\":3,\"canteen\":4,\"booking_type_not_found\":5,\"cost_centre_not_found\":6,"
                     "\"failed\":7,\"first_failure\":-1850,\"failure_message\":\"no\\u001B]0;x\","
                     "\"lookup_failures\":8,\"first_lookup_failure\":-942,\"exit_status\":255}\n");
  RunResult r = tree.runAdmin({"runs"});
  EXPECT_EQ(r.exitStatus, 0);
  for (const char* column : {"read", "stored", "dupl.", "malf.", "canteen", "no type", "no kst", "failed",
                             "lookup", "first err", "lookup err"}) {
    EXPECT_NE(r.console.find(column), std::string::npos) << column;
  }
  EXPECT_NE(r.console.find("T\\x1B[2J "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(" 9       1      2      3       4       5       6       7       8     -1850      "
                           "-942 "),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find(" a\\x07b\\x9Dc.dta\n    the database said: no\\x1B]0;x\n"), std::string::npos)
      << r.console;
  for (char c : r.console) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "a control character " << int(byte) << " in " << r.console;
  }
}

// The terminal is recorded as the text the run used, and shown as such.
TEST(RunsCommandTest, TheTerminalIsRecordedAsTheTextTheRunUsed) {
  testing::ProductTree tree;
  tree.createDatabase();
  tree.writeSource("x.dta", "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n");
#ifdef _WIN32
  const std::string terminal = "T\xFCr";  // the ANSI code page's bytes
#else
  const std::string terminal = "T\xC3\xBCr";  // UTF-8, as a Linux shell passes it
#endif
  ASSERT_EQ(tree.run({"x.dta", "dta", terminal}).exitStatus, 0);
  const std::string line = testing::readFile(tree.paths().runRecords);
  EXPECT_NE(line.find("\"terminal\":\"T\\u00FCr\""), std::string::npos) << line;
  RunResult r = tree.runAdmin({"runs"});
  EXPECT_NE(r.console.find(" " + platform::consoleText("T\xFCr") + " "), std::string::npos) << r.console;
}

// Without the log folder nothing is recorded: runs says so.
TEST(RunsCommandTest, AMissingLogFolderIsNamed) {
  testing::ProductTree tree;
  std::filesystem::remove_all(std::filesystem::path(tree.paths().runRecords).parent_path());
  RunResult r = tree.runAdmin({"runs"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.console.starts_with("the log folder ")) << r.console;
  EXPECT_NE(r.console.find(" does not exist"), std::string::npos) << r.console;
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
