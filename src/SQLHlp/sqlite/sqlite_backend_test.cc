// The embedded database among other programs, end to end through the
// binary: its journal, a file the import may not write, and (on POSIX, as
// root) another local user who reads it.
#include "SQLHlp/sqlite/sqlite_backend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/product_tree.h"
#include "tools/admin.h"

namespace brindlecot {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ProductTree;
using testing::RunResult;

const char kBooking[] = "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n";

// A database of its own beside the tree's default, which the configuration
// names, so that no connection of the fixture has it open.
class OwnDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(createEmbeddedDatabase(path_, &error)) << error;
    tree_.setConfig("NET8", "sqlite:../../Files/own.db");
    tree_.writeSource("x.dta", kBooking);
  }
  // The result of one statement's first row, as text.
  std::string query(const char* sql) {
    sqlite3* db = nullptr;
    std::string value;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(platform::sqliteFileName(path_).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return value;
  }
  void useWal(sqlite3** keepOpen = nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(platform::sqliteFileName(path_).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "pragma journal_mode = wal; select count(*) from VQS321BEW", nullptr, nullptr, nullptr),
              SQLITE_OK);
    if (keepOpen != nullptr) {
      *keepOpen = db;
    } else {
      sqlite3_close_v2(db);
    }
  }
  // The names in the database's folder.
  // The files beside the database, but for the configuration's lock file
  // that writing the configuration leaves (config/ini_writer.h).
  std::vector<std::string> filesBeside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
      if (entry.path().filename() == "Velquarin.Ini.lock") continue;
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ProductTree tree_;
  std::string path_ = tree_.inRoot("Files") + platform::kPathSeparator + "own.db";
};

TEST_F(OwnDatabaseTest, ANewDatabaseKeepsTheRollbackJournal) {
  EXPECT_EQ(query("pragma journal_mode"), "delete");
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(query("pragma journal_mode"), "delete");
  EXPECT_EQ(query("select count(*) from VQS321BEW"), "1");
}

// A database that an earlier version put into WAL mode is switched back by
// the first import that has it to itself; while another program has it
// open, the import goes on in WAL mode.
TEST_F(OwnDatabaseTest, AnImportSwitchesAWalDatabaseBackWhenItHasItToItself) {
  sqlite3* other = nullptr;
  useWal(&other);
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(query("pragma journal_mode"), "wal");
  sqlite3_close_v2(other);

  tree_.writeSource("y.dta", "T01,3,4712,20231224,20231224073015,F01,000,SO=1\r\n");
  EXPECT_EQ(tree_.run({"y.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(query("pragma journal_mode"), "delete");
  EXPECT_EQ(query("select count(*) from VQS321BEW"), "2");
  EXPECT_EQ(filesBeside(), (std::vector<std::string>{"Velquarin.Ini", "own.db"}));
}

#ifndef _WIN32
// What another local user ("nobody") can do: only root can act as another
// user here, so elsewhere these tests are skipped.
class OtherUserTest : public OwnDatabaseTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "no user nobody here";
    if (ChildProcess("runuser", {"-u", "nobody", "--", "true"}, tree_.workDir()).wait().exitStatus != 0) {
      GTEST_SKIP() << "runuser cannot run a program as nobody";
    }
    uid_ = user->pw_uid;
    OwnDatabaseTest::SetUp();
    // The other user's import reads the configuration, which is private.
    ASSERT_EQ(::chown(tree_.configPath().c_str(), uid_, static_cast<gid_t>(-1)), 0);
  }
  RunResult asOther(const std::string& program, std::vector<std::string> args, unsigned timeoutSeconds = 60) {
    args.insert(args.begin(), {"-u", "nobody", "--", program});
    return ChildProcess("runuser", args, tree_.workDir(), timeoutSeconds).wait();
  }
  // Reads the number of bookings as the other user, with the sqlite3 shell,
  // as another program of the product would.
  RunResult countAsOther() {
    return asOther("sqlite3", {"-batch", "-cmd", ".timeout 60000", path_, "select count(*) from VQS321BEW"});
  }
  RunResult importAsOther(const std::string& source) {
    return asOther(testing::buildProgram("brindlecot"), {source, "dta", "T01"});
  }

  uid_t uid_ = 0;
};

// The file as the import leaves it (0644, the importing user's) is enough
// for another user to read, after an import and while one is writing.
TEST_F(OtherUserTest, AnotherUserReadsTheDatabaseAfterAndDuringAnImport) {
  ASSERT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  ASSERT_EQ(fs::status(path_).permissions() & fs::perms::others_write, fs::perms::none);
  RunResult after = countAsOther();
  EXPECT_EQ(after.exitStatus, 0);
  EXPECT_EQ(after.console, "1\n");

  // An import's transaction is open: the other user reads what is committed.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(platform::sqliteFileName(path_).c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "begin immediate; insert into VQS321BEW (BewIDN,BewDtm,BewUhr,BewSrc) values "
                         "('9','2023-12-24 00:00:00','2023-12-24 07:30:15','DTA')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  RunResult during = countAsOther();
  EXPECT_EQ(during.exitStatus, 0);
  EXPECT_EQ(during.console, "1\n");
  sqlite3_exec(writer, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close_v2(writer);

  // A real import of a larger file: every read succeeds, before or after it.
  std::string lines;
  constexpr int kLines = 50000;
  for (int i = 0; i < kLines; ++i) {
    lines += "T01,3,B" + std::to_string(i) + ",20231224,20231224073015,F01,000,SO=1\r\n";
  }
  tree_.writeSource("big.dta", lines);
  testing::RunningImport import = tree_.start({"big.dta", "dta", "T01"}, 120);
  for (int read = 0; read < 5; ++read) {
    RunResult r = countAsOther();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(r.console == "1\n" || r.console == std::to_string(kLines + 1) + "\n") << r.console;
  }
  EXPECT_EQ(import.wait().exitStatus, 0);
  EXPECT_EQ(countAsOther().console, std::to_string(kLines + 1) + "\n");
  EXPECT_EQ(filesBeside(), (std::vector<std::string>{"Velquarin.Ini", "own.db"})) << "nothing left beside it";
}

// A run on a file its user may only read fails at connect with -20108 and
// leaves nothing beside the file (in WAL mode, -wal and -shm files with the
// file's read-only rights would fail every later run), so the next run after
// the rights are mended works.
TEST_F(OtherUserTest, AReadOnlyDatabaseFailsAtConnectAndTheNextRunAfterAMendWorks) {
  for (bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "wal" : "rollback journal");
    if (wal) useWal();
    const std::string folder = fs::path(path_).parent_path().string();
    ASSERT_EQ(::chown(folder.c_str(), uid_, static_cast<gid_t>(-1)), 0);  // it could create files beside it
    ASSERT_EQ(::chown(path_.c_str(), uid_, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);

    RunResult refused = importAsOther("x.dta");
    EXPECT_EQ(refused.exitStatus, 255);
    EXPECT_EQ(refused.console, "Datenbankverbindung fehlgeschlagen, Fehler: -20108\n");
    EXPECT_EQ(filesBeside(), (std::vector<std::string>{"Velquarin.Ini", "own.db"}));

    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    EXPECT_EQ(importAsOther("x.dta").exitStatus, 0);
    EXPECT_EQ(query("select count(*) from VQS321BEW"), "1");
    EXPECT_EQ(query("pragma journal_mode"), "delete");
  }
}
#endif

}  // namespace
}  // namespace brindlecot
