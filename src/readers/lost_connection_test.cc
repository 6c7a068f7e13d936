// A whole run of the tool on the server whose connection is cut in the
// middle, or whose server process stops answering: every booking after the
// cut and the commit fail, nothing of the run is stored, and running the
// file again stores every booking.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::Row;
using testing::RunResult;
using testing::TestBackend;

// A dta file of `count` (at most a day's seconds) bookings of terminal T01,
// one second apart.
std::string dtaFile(int count) {
  std::string content;
  for (int n = 0; n < count; ++n) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d", n / 3600 % 24, n / 60 % 60, n % 60);
    content += "T01,3," + std::to_string(100000 + n) + ",20230101,20230101" + time + ",F01,000,SO=1\r\n";
  }
  return content;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(PostgresRunTest, ALostConnectionFailsTheRestOfTheRunAndARerunStoresEverything) {
  BRINDLECOT_REQUIRE_BACKEND(testing::TestBackend::kPostgres);
  ProductTree tree(testing::TestBackend::kPostgres);
  tree.createDatabase();
  tree.seedMasterData();
  constexpr int kBookings = 100000;
  tree.writeSource("big.dta", dtaFile(kBookings));

  testing::RunningImport running = tree.start({"big.dta", "dta", "T01"});
  // Wait until the import has written rows, then cut its connection.
  bool cut = false;
  for (int attempt = 0; attempt < 6000 && !cut; ++attempt) {
    std::vector<Row> writing = tree.db().query(
        "select pid from pg_stat_activity where datname = current_database() "
        "and pid <> pg_backend_pid() and backend_xid is not null");
    if (!writing.empty()) {
      tree.db().exec("select pg_terminate_backend(" + *writing[0][0] + ")");
      cut = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  RunResult result = running.wait();
  ASSERT_TRUE(cut) << "the import never wrote; it ended with " << result.exitStatus << ":\n"
                   << result.console.substr(0, 2000);
  EXPECT_EQ(result.exitStatus, 255);
  std::size_t failures = countOf(result.console, "Insert-Fehler: -");
  EXPECT_EQ(failures, countOf(result.console, "Insert-Fehler:")) << "every code is negative";
  // The remaining bookings are reported; a cut after the last insert
  // leaves only the commit to fail.
  const bool lastReported =
      result.console.find("ID " + std::to_string(100000 + kBookings - 1) + ": Insert-Fehler: -") != std::string::npos;
  const bool commitFailed = result.console.find("Datenbank-Commit fehlgeschlagen, Fehler: -") != std::string::npos;
  EXPECT_TRUE(lastReported || commitFailed) << result.console.substr(result.console.size() > 500 ? result.console.size() - 500 : 0);
  EXPECT_TRUE(tree.bookings().empty()) << "nothing of the run is committed";

  result = tree.run({"big.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(tree.bookings().size(), static_cast<std::size_t>(kBookings));
}

// The server process of a run (told by the run's application name) that has
// written rows, or "" when there is none yet.
std::string writingImport(ProductTree& tree) {
  std::vector<Row> writing = tree.db().query(
      "select pid from pg_stat_activity where datname = current_database() "
      "and application_name = 'brindlecot' and backend_xid is not null");
  return writing.empty() ? "" : *writing[0][0];
}

// Sends `signal` ("STOP", "CONT") to the server process `pid`.
void signalServerProcess(const std::string& signal, const std::string& pid) {
  testing::ChildProcess kill("kill", {"-" + signal, pid}, ".", 10);
  EXPECT_EQ(kill.wait().exitStatus, 0) << "kill -" << signal << " " << pid;
}

// A server process that stops (SIGSTOP) while it stores the run's rows
// still has its system answer TCP and its keepalives; the run waits for its
// answer no longer than its deadline (the lock wait, here the database's
// 1 s, and one minute), then ends as on a lost connection.
TEST(PostgresRunTest, AServerProcessThatStopsAnsweringEndsTheRunAsALostConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "stops a server process with a POSIX signal";
#endif
  BRINDLECOT_REQUIRE_BACKEND(TestBackend::kPostgres);
  ProductTree tree(TestBackend::kPostgres);
  tree.createDatabase();
  tree.seedMasterData();
  const std::string database = *tree.db().query("select current_database()")[0][0];
  tree.db().exec("alter database \"" + database + "\" set lock_timeout = '1s'");
  constexpr int kBookings = 100000;
  tree.writeSource("big.dta", dtaFile(kBookings));

  testing::RunningImport running = tree.start({"big.dta", "dta", "T01"}, 300);
  std::string pid;
  for (int attempt = 0; attempt < 6000 && pid.empty(); ++attempt) {
    pid = writingImport(tree);
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!pid.empty()) signalServerProcess("STOP", pid);
  const auto stopped = std::chrono::steady_clock::now();
  RunResult result = running.wait();
  const auto waited = std::chrono::steady_clock::now() - stopped;
  ASSERT_FALSE(pid.empty()) << "the import never wrote; it ended with " << result.exitStatus;
  signalServerProcess("CONT", pid);

  EXPECT_EQ(result.exitStatus, 255) << result.console.substr(0, 2000);
  EXPECT_GE(waited, std::chrono::seconds(60)) << "the deadline, not the end of the file, ended the run";
  const std::string log = tree.log();
  EXPECT_NE(log.find("\r\nInsert-Fehler: -3113\r\n"), std::string::npos) << "the lost connection is logged";
  EXPECT_NE(log.find("\r\ndbCommit-Fehler: -"), std::string::npos) << "and the commit";
  EXPECT_TRUE(tree.bookings().empty()) << "nothing of the run is committed";

  // The server process, going on, finds the connection closed and rolls
  // back; then the file goes in whole.
  for (int attempt = 0; attempt < 300 && !tree.db().query("select 1 from pg_stat_activity where pid = " + pid).empty();
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  result = tree.run({"big.dta", "dta", "T01"}, 300);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(tree.bookings().size(), static_cast<std::size_t>(kBookings));
}

}  // namespace
}  // namespace brindlecot
