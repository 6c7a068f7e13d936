// Whole runs of the tool on a replicated server: a primary with a
// synchronous hot standby (scripts/pg_replica.sh), reached through a service
// that names both hosts. scripts/test-failover.sh starts the pair and runs
// this program on it; elsewhere the tests are skipped. They run in their
// order on the one pair, and the last fails it over for good: the primary
// dies in the middle of a run and the standby is promoted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/text_util.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::RunResult;
using testing::TestBackend;
using Clock = std::chrono::steady_clock;

constexpr char kService[] = "brindlecot_pair";
constexpr char kConnectFailed[] = "Datenbankverbindung fehlgeschlagen, Fehler: -16000\n";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A dta file of `count` bookings of terminal T01, ID numbers from `firstId`
// on, one second apart from `firstSecond` on.
std::string dtaFile(int firstId, int count) {
  std::string content;
  for (int n = 0; n < count; ++n) {
    content += strprintf("T01,3,%d,20230101,20230101%02d%02d%02d,F01,000,SO=1\r\n", firstId + n, n / 3600 % 24,
                         n / 60 % 60, n % 60);
  }
  return content;
}

// Sends `signal` to the primary's server process (the postmaster), or with
// `all` to it and every process it started, at once.
void signalPrimary(const std::string& signal, bool all) {
  const std::string pidFile = testing::readFile(env("BRINDLECOT_TEST_PG_PRIMARY_DATA") + "/postmaster.pid");
  const std::string pid = pidFile.substr(0, pidFile.find('\n'));
  std::string command = "kill -" + signal + " " + pid;
  if (all) command += " $(ps -o pid= --ppid " + pid + ")";
  EXPECT_EQ(testing::ChildProcess("sh", {"-c", command}, ".", 10).wait().exitStatus, 0) << command;
}

class FailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the replicated server runs on POSIX";
#endif
    if (env("BRINDLECOT_TEST_PG_STANDBY_PORT").empty()) {
      GTEST_SKIP() << "no replicated server here (scripts/test-failover.sh starts one)";
    }
    tree_ = std::make_unique<ProductTree>(TestBackend::kPostgres);
    tree_->createDatabase();
    tree_->seedMasterData();
    database_ = *tree_->db().query("select current_database()")[0][0];
    // The standby first: the service finds the primary wherever it stands.
    const std::string serviceFile = tree_->inRoot("pg_service.conf");
    testing::writeFile(serviceFile, std::string("[") + kService + "]\nhost=127.0.0.1,127.0.0.1\nport=" + standbyPort() +
                                        "," + env("BRINDLECOT_TEST_PG_PORT") + "\ndbname=" + database_ +
                                        "\ntarget_session_attrs=read-write\n");
    testing::setEnvironment("PGSERVICEFILE", serviceFile.c_str());
    tree_->setConfig("NET8", kService);
  }

  void TearDown() override { testing::setEnvironment("PGSERVICEFILE", nullptr); }

  static std::string standbyPort() { return env("BRINDLECOT_TEST_PG_STANDBY_PORT"); }

  // The answer of the server at `port` to `sql` on the test's database.
  std::string sqlAt(const std::string& port, const std::string& sql) {
    const std::string saved = env("BRINDLECOT_TEST_PG_PORT");
    testing::setEnvironment("BRINDLECOT_TEST_PG_PORT", port.c_str());
    std::string answer = tree_->clientSql(sql);
    testing::setEnvironment("BRINDLECOT_TEST_PG_PORT", saved.c_str());
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  // How many bookings with ID numbers from `firstId` to `firstId + count - 1`
  // the server at `port` holds.
  int storedAt(const std::string& port, int firstId, int count) {
    return std::atoi(sqlAt(port, strprintf("select count(*) from VQS321BEW where BewIDN::int between %d and %d",
                                           firstId, firstId + count - 1))
                         .c_str());
  }

  std::unique_ptr<ProductTree> tree_;
  std::string database_;
};

TEST_F(FailoverTest, AServiceOfBothHostsFindsThePrimary) {
  tree_->writeSource("a.dta", dtaFile(100000, 3));
  RunResult result = tree_->run({"a.dta", "dta", "T01"}, 120);
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(storedAt(env("BRINDLECOT_TEST_PG_PORT"), 100000, 3), 3);
}

// Straight at a standby, which takes no writes, the run fails once, at the
// connect, not once for each booking.
TEST_F(FailoverTest, AStandbyFailsTheConnectAsReadOnly) {
  tree_->setConfig("NET8", "127.0.0.1:" + standbyPort() + "/" + database_);
  tree_->writeSource("a.dta", dtaFile(100000, 3));
  RunResult result = tree_->run({"a.dta", "dta", "T01"}, 120);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, kConnectFailed);
  const std::string log = tree_->log();
  EXPECT_NE(log.find("\r\ndbConnect-Fehler: -16000\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Insert-Fehler"), std::string::npos) << log;
}

// A primary that accepts connections but does not answer (its server
// process stopped) and a standby that is not promoted: the connect gives up
// on the primary after its timeout and fails with the code a caller retries
// on, as during a failover.
TEST_F(FailoverTest, AHungPrimaryAndAStandbyFailTheConnectWithinTheTimeout) {
  tree_->writeSource("a.dta", dtaFile(100000, 3));
  signalPrimary("STOP", false);
  const Clock::time_point start = Clock::now();
  RunResult result = tree_->run({"a.dta", "dta", "T01"}, 120);
  const Clock::duration took = Clock::now() - start;
  signalPrimary("CONT", false);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, kConnectFailed);
  EXPECT_LT(took, std::chrono::seconds(45)) << "30 s for the primary, little for the standby";
}

// The primary dies (every one of its processes killed) while a run of many
// bookings inserts. Runs that ended with 0 before are on the standby (it
// replicates synchronously); the dying run stores nothing; until the standby
// is promoted a run fails at the connect; then the same command stores every
// booking of the file once.
TEST_F(FailoverTest, ThePrimaryDyingMidRunLosesNoBookingOnceThePromotedStandbyTakesOver) {
  constexpr int kRuns = 5;
  constexpr int kSmall = 200;
  for (int run = 0; run < kRuns; ++run) {
    const std::string name = "small" + std::to_string(run) + ".dta";
    tree_->writeSource(name, dtaFile(200000 + run * kSmall, kSmall));
    EXPECT_EQ(tree_->run({name, "dta", "T01"}, 120).exitStatus, 0) << name;
  }
  constexpr int kBig = 50000;
  tree_->writeSource("big.dta", dtaFile(300000, kBig));
  testing::RunningImport running = tree_->start({"big.dta", "dta", "T01"}, 300);
  bool writing = false;
  for (int attempt = 0; attempt < 6000 && !writing; ++attempt) {
    writing = !tree_->db()
                   .query("select 1 from pg_stat_activity where application_name = 'brindlecot' "
                          "and backend_xid is not null")
                   .empty();
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  signalPrimary("KILL", true);
  RunResult result = running.wait();
  ASSERT_TRUE(writing) << "the run never wrote; it ended with " << result.exitStatus;
  EXPECT_EQ(result.exitStatus, 255);
  const std::string log = tree_->log();
  EXPECT_NE(log.find("Insert-Fehler: -3113\r\n"), std::string::npos) << "the lost connection is logged";

  // Not yet promoted: the service finds no primary.
  tree_->writeSource("late.dta", dtaFile(400000, 3));
  const Clock::time_point start = Clock::now();
  result = tree_->run({"late.dta", "dta", "T01"}, 120);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, kConnectFailed);

  EXPECT_EQ(sqlAt(standbyPort(), "select pg_promote()"), "t");
  testing::setEnvironment("BRINDLECOT_TEST_PG_PORT", standbyPort().c_str());  // the fixture's server from now on
  EXPECT_EQ(storedAt(standbyPort(), 200000, kRuns * kSmall), kRuns * kSmall) << "every run that ended with 0";
  EXPECT_EQ(storedAt(standbyPort(), 300000, kBig), 0) << "nothing of the run that died";

  result = tree_->run({"big.dta", "dta", "T01"}, 300);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(storedAt(standbyPort(), 300000, kBig), kBig);
}

}  // namespace
}  // namespace brindlecot
