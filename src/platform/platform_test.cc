// The platform interface on real files of the system it was built for.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "testing/product_tree.h"

namespace brindlecot::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under testing::testTempPath("platform"), created in SetUp and
// removed with everything in it in TearDown, so files left by one test never reach the next;
// path() joins a name to it with the system's separator.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + kPathSeparator + name; }
  std::string dir_ = testing::testTempPath("platform");
};

// Each case checks the kind and that a stream was handed out exactly when the kind is not
// kMissing; a hanging open would stop the whole test instead of failing one case.
TEST_F(PlatformTest, OnlyARegularFileOpensAsOneAndNothingWaits) {
  testing::writeFile(path("plain"), "data");
  struct Case {
    std::string path;
    FileKind kind;
  };
  std::vector<Case> cases = {
      {path("plain"), FileKind::kRegular},
      {path("missing"), FileKind::kMissing},
      {dir_, FileKind::kOther},
  };
#ifdef _WIN32
  // The null device opens but is no regular file, so it stands for the devices of the POSIX cases.
  cases.push_back({"NUL", FileKind::kOther});
#else
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  cases.push_back({path("fifo"), FileKind::kOther});
  cases.push_back({"/dev/zero", FileKind::kOther});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::FILE* file = nullptr;
    EXPECT_EQ(openForReading(c.path, &file), c.kind);
    // file starts as nullptr for each case, so it stays nullptr only when openForReading set
    // nothing, as it must for kMissing.
    EXPECT_EQ(file != nullptr, c.kind != FileKind::kMissing);
    if (file != nullptr) std::fclose(file);
  }
}

TEST_F(PlatformTest, FileSizesGoBeyondFourGibibytes) {
  testing::writeFile(path("big"), "");
  // 5 << 30 is 5368709120, plus 3 gives 5368709123; a size kept in 32 bits would wrap to
  // 1073741827, so the odd 3 shows the full value came through.
  const std::uintmax_t big = (std::uintmax_t{5} << 30) + 3;  // sparse: takes no room
  fs::resize_file(path("big"), big);
  std::FILE* file = nullptr;
  ASSERT_EQ(openForReading(path("big"), &file), FileKind::kRegular);
  EXPECT_EQ(fileSize(file), static_cast<std::int64_t>(big));
  std::fclose(file);
}

TEST_F(PlatformTest, CreateNewFileNeverTouchesAnExistingOne) {
  testing::writeFile(path("old"), "keep");
  std::FILE* file = nullptr;
  EXPECT_EQ(createNewFile(path("old"), false, &file), CreateResult::kExists);
  EXPECT_EQ(testing::readFile(path("old")), "keep");
  // A missing parent folder fails the open with an errno other than EEXIST, which must come back
  // as kFailed, not kExists.
  EXPECT_EQ(createNewFile(path("no/dir/x"), false, &file), CreateResult::kFailed);

  for (bool ownerOnly : {true, false}) {
    SCOPED_TRACE(ownerOnly);
    const std::string name = path(ownerOnly ? "private" : "shared");
    ASSERT_EQ(createNewFile(name, ownerOnly, &file), CreateResult::kCreated);
    std::fputs("new", file);
    EXPECT_TRUE(syncFile(file));
    std::fclose(file);
    EXPECT_EQ(testing::readFile(name), "new");
#ifndef _WIN32  // a new file takes its folder's rights there
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    // With ownerOnly the mode is 0600, so no group or other bit is set; without it the 0666
    // request keeps such bits only while the umask leaves one.
    EXPECT_EQ((fs::status(name).permissions() & others) == fs::perms::none, ownerOnly);
#endif
  }
}

TEST_F(PlatformTest, ReplaceFileReplacesTheTarget) {
  testing::writeFile(path("from"), "new");
  testing::writeFile(path("to"), "old");
  EXPECT_TRUE(replaceFile(path("from"), path("to")));
  EXPECT_EQ(testing::readFile(path("to")), "new");
  EXPECT_FALSE(fs::exists(path("from")));
  // The source is gone after the first rename, so a second one has nothing to move and must fail.
  EXPECT_FALSE(replaceFile(path("from"), path("to")));
}

TEST_F(PlatformTest, AppendWritesOnlyARegularFileAndNeverWaits) {
  testing::writeFile(path("victim"), "keep");
  fs::create_directories(path("dir"));
  struct Case {
    std::string path;
    bool written;
  };
  std::vector<Case> cases = {
      {path("new"), true},
      {path("dir"), false},
      {path("no/dir/x"), false},
  };
#ifdef _WIN32
  cases.push_back({"NUL", false});
#else
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no reader: a blocking open would hang
  // The link's last component must not be followed: victim keeps "keep" and the dangling link
  // creates no absent file.
  fs::create_symlink(path("victim"), path("link"));
  fs::create_symlink(path("absent"), path("dangling"));
  cases.insert(cases.end(), {{path("fifo"), false}, {path("link"), false}, {path("dangling"), false},
                             {"/dev/null", false}});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::int64_t size = 0;
    EXPECT_EQ(appendToFile(c.path, "line\r\n", &size), c.written);
    // appendToFile sets size to -1 before anything else, so each refused path must leave -1, while
    // "line\r\n" is 6 bytes in a new file.
    EXPECT_EQ(size, c.written ? 6 : -1);
  }
  EXPECT_EQ(testing::readFile(path("victim")), "keep");
  EXPECT_FALSE(fs::exists(path("absent"))) << "a dangling link creates nothing";
#ifndef _WIN32
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  EXPECT_TRUE(fs::is_symlink(path("link")));
#endif
}

#ifndef _WIN32
// A FIFO that somebody reads opens without waiting, and is still not written.
TEST_F(PlatformTest, AppendLeavesAFifoWithAReaderAlone) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::FILE* reader = nullptr;
  // openForReading does not wait for a writer, and this open reader lets the non-blocking
  // write-side open in appendToFile succeed, so only the regular-file check can refuse it.
  ASSERT_EQ(openForReading(path("fifo"), &reader), FileKind::kOther);
  std::int64_t size = 0;
  EXPECT_FALSE(appendToFile(path("fifo"), "line", &size));
  std::fclose(reader);
}
#endif

TEST_F(PlatformTest, AppendRotatesOnlyPastItsLimit) {
  int rotations = 0;
  auto rotate = [&] {
    ++rotations;
    EXPECT_TRUE(replaceFile(path("log"), path("log.old")));
  };
  std::int64_t size = 0;
  // Five bytes equal the limit of 5 and are not above it, so nothing rotates yet.
  EXPECT_TRUE(appendToFile(path("log"), "12345", &size, 5, rotate));
  EXPECT_EQ(rotations, 0) << "at the limit";
  // Six bytes pass the limit; the rotation renames the still-open file, so log.old holds all six
  // and no log is left.
  EXPECT_TRUE(appendToFile(path("log"), "6", &size, 5, rotate));
  EXPECT_EQ(size, 6);
  EXPECT_EQ(rotations, 1);
  EXPECT_EQ(testing::readFile(path("log.old")), "123456");
  EXPECT_FALSE(fs::exists(path("log")));
}

// A second append past the limit while the first one rotates (as another
// process would make it) leaves the rotation to the first.
TEST_F(PlatformTest, OfTwoAppendsPastTheLimitAtOnceOneRotates) {
  // The outer append takes the file to 6 bytes and holds the lock while rotateOuter runs; the
  // inner append opens the file again, which is a separate lock, reaches 7 bytes, finds the lock
  // taken without waiting and skips its rotation, so log.old gets both lines.
  testing::writeFile(path("log"), "12345");
  int inner = 0;
  int outer = 0;
  std::int64_t size = 0;
  auto rotateInner = [&] { ++inner; };
  auto rotateOuter = [&] {
    ++outer;
    std::int64_t innerSize = 0;
    EXPECT_TRUE(appendToFile(path("log"), "7", &innerSize, 5, rotateInner));
    EXPECT_TRUE(replaceFile(path("log"), path("log.old")));
  };
  EXPECT_TRUE(appendToFile(path("log"), "6", &size, 5, rotateOuter));
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(testing::readFile(path("log.old")), "1234567");
}

// A name with a Windows-1252 letter: the system and SQLite find the same file.
TEST_F(PlatformTest, NamesBeyondAsciiReachTheSystemAndSqlite) {
  // The same bytes go to SQLite through sqliteFileName and unchanged to the other functions; each
  // later call succeeding on the file SQLite created shows both name the same file.
  const std::string name = path("Zeit\xE4.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(sqliteFileName(name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "create table t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(db);

  std::FILE* file = nullptr;
  ASSERT_EQ(openForReading(name, &file), FileKind::kRegular);
  EXPECT_GT(fileSize(file), 0);
  std::fclose(file);
  EXPECT_EQ(createNewFile(name, false, &file), CreateResult::kExists);
  EXPECT_TRUE(replaceFile(name, path("Zeit\xF6.db")));
  EXPECT_EQ(openForReading(name, &file), FileKind::kMissing);
}

TEST(ModuleTest, AModuleLoadsFromTheFirstFolderThatHoldsItAndOnlyFromThere) {
  // The test module lies beside this program (in the build, src/platform);
  // a file of its name that is no module lies in a folder below it.
  const char* build = std::getenv("BRINDLECOT_BUILD_DIR");
  // The test finds the build tree through this variable, so it cannot run without it.
  ASSERT_NE(build, nullptr);
  const std::string name = std::string("platform_test_module") + kModuleExtension;
  const fs::path broken = fs::path(build) / "src" / "platform" / "not_a_module";
  fs::create_directories(broken);
  testing::writeFile((broken / name).string(), "no module");
  struct Case {
    std::vector<std::string_view> folders;
    const char* symbol;
    bool found;
    std::string_view errorNames;  // what the error must name
  };
  // The cases cover a missing first folder before a good one, no folder holding the module, a
  // missing function, and a broken module found first, which must end the search before "." is
  // tried.
  const Case cases[] = {
      {{"no_such_folder", "."}, "brindlecotTestModuleAnswer", true, ""},
      {{"no_such_folder"}, "brindlecotTestModuleAnswer", false, name},
      {{"."}, "noSuchFunction", false, "noSuchFunction"},
      // A module that is there but does not load ends the search.
      {{"not_a_module", "."}, "brindlecotTestModuleAnswer", false, name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders.front());
    // A non-empty start shows that a successful lookup clears error rather than leaving it as it
    // was.
    std::string error = "stale";
    void* function = moduleFunction(c.folders, name, c.symbol, &error);
    if (c.found) {
      ASSERT_NE(function, nullptr) << error;
      EXPECT_EQ(error, "");
      // The address is called as a function taking nothing and returning int, and the test expects
      // 42 from it.
      EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 42);
    } else {
      EXPECT_EQ(function, nullptr);
      EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
    }
  }
  // The broken module lies in the build tree, not in the test folder, so it is removed here.
  fs::remove_all(broken);
}

// On POSIX well-formed UTF-8 is converted and a character beyond Windows-1252 becomes '?'; bytes
// that are not well-formed UTF-8, such as a lone 0x80 0x81, are kept as Windows-1252 already, and
// ASCII or empty input comes back unchanged.
TEST(ArgumentTest, AnArgumentIsTakenAsWindows1252Text) {
  const struct {
    const char* name;
    std::string argument;
    std::string windows1252;
  } cases[] = {
      {"ascii", "BDE6251", "BDE6251"},
      {"empty", "", ""},
#ifndef _WIN32  // on Windows an argument is text in the ANSI code page, Windows-1252 here
      {"utf-8", "T\xC3\xBCr", "T\xFCr"},
      {"utf-8 euro and undefined byte", "\xE2\x82\xAC\xC2\x81", "\x80\x81"},
      {"utf-8 beyond Windows-1252", "T\xC4\x80r", "T?r"},
#endif
      {"windows-1252", "T\xFCr", "T\xFCr"},
      {"windows-1252 euro and undefined byte", "\x80\x81", "\x80\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(argumentToWindows1252(c.argument), c.windows1252);
  }
}

}  // namespace
}  // namespace brindlecot::platform
