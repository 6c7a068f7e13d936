/*
 * Checks writeIniEntry on files in a per-process temporary folder. The checks cover the exact
 * bytes it produces, that a replaced value leaves every other byte alone, and that bad input or a
 * shadowing pair leaves the file as it was. They also cover that concurrent writers keep every
 * entry and that the owner and mode survive. Each result is read back the way the import asks.
 */
#include "config/ini_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/blowfish.h"
#include "config/ini_file.h"

namespace brindlecot {
namespace {
namespace fs = std::filesystem;

std::string enc(std::string_view clear) { return encryptValue(clear, kConfigCipherKey); }

class WriteIniEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brindlecot_ini_writer_test_" + std::to_string(::getpid()));
    // Removing first clears what an earlier run with the same process id left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "Velquarin.Ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Fails the test when result and message disagree: success must leave error_ empty, and failure
  // must fill it.
  bool store(std::string_view key, std::string_view value) {
    error_.clear();
    bool ok = writeIniEntry(path_, key, value, &error_);
    EXPECT_EQ(ok, error_.empty()) << error_;
    return ok;
  }
  // Asks like the import: an empty section and the number 0.
  std::string lookup(std::string_view key) const { return readIniValue("", key, 0, path_).value; }
  // The files of the folder besides the lock file, which stays once made.
  std::size_t filesInDir() const {
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      if (entry.path().string() != lockPathFor(path_)) ++count;
    }
    return count;
  }

  fs::path dir_;
  std::string path_;
  std::string error_;
};

// The numbers 1, 2 and 3 are each the smallest not yet used, and a new file gets CR LF. The empty
// value leaves nothing between the second ';' and the line end.
TEST_F(WriteIniEntryTest, NewFileGetsCrLfPairs) {
  ASSERT_TRUE(store("LOGIN", "scott"));
  ASSERT_TRUE(store("PASS", "tiger"));
  ASSERT_TRUE(store("NET8", ""));
  EXPECT_EQ(read(), ";BRINDLECOT;\r\n1;LOGIN;" + enc("scott") + "\r\n;BRINDLECOT;\r\n2;PASS;" +
                        enc("tiger") + "\r\n;BRINDLECOT;\r\n3;NET8;\r\n");
  EXPECT_EQ(lookup("LOGIN"), "scott");
  EXPECT_EQ(lookup("PASS"), "tiger");
  // An empty value cannot tell a hit from no match, so the found key is checked instead.
  EXPECT_EQ(readIniValue("", "NET8", 0, path_).key, "NET8");
  // 1 means only the configuration remains: no temporary file beside it is left over.
  EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(WriteIniEntryTest, ReplaceKeepsEveryOtherByte) {
  // The pair's section is "GENERAL", since the "x" behind the second ';' is ignored. Numbers 7 and
  // 9 are taken, so a new entry gets 1.
  const std::string head = ";GENERAL;x\n7;LOGIN;";
  const std::string tail = "\n;GENERAL;\n9;PASS;" + enc("tiger") + "\n# unpaired\n\x1A" "after";
  write(head + enc("scott") + tail);
  // Mode 0600 is set so that the replaced file can be shown to keep it.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(store("LOGIN", "a much longer user name"));
  EXPECT_EQ(read(), head + enc("a much longer user name") + tail);
#ifndef _WIN32  // no POSIX file modes there
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif

  // A new entry goes in front of the unpaired line, with the file's line ends
  // and the first number not yet taken.
  ASSERT_TRUE(store("NET8", "orcl"));
  EXPECT_EQ(read(), head + enc("a much longer user name") + "\n;GENERAL;\n9;PASS;" +
                        enc("tiger") + "\n;BRINDLECOT;\n1;NET8;" + enc("orcl") +
                        "\n# unpaired\n\x1A" "after");
  EXPECT_EQ(lookup("LOGIN"), "a much longer user name");
  EXPECT_EQ(lookup("PASS"), "tiger");
  EXPECT_EQ(lookup("NET8"), "orcl");
}

TEST_F(WriteIniEntryTest, EndsALastLineWithoutLineEnd) {
  struct {
    std::string before;
    std::string key;
    std::string after;
  } cases[] = {
      {";S;\r\n5;LOGIN;" + enc("old"), "LOGIN", ";S;\r\n5;LOGIN;" + enc("new") + "\r\n"},
      {";S;\n5;OTHER;" + enc("x"), "LOGIN",
       ";S;\n5;OTHER;" + enc("x") + "\n;BRINDLECOT;\n1;LOGIN;" + enc("new") + "\n"},
      {";S;\n5;LOGIN;\n", "LOGIN", ";S;\n5;LOGIN;" + enc("new") + "\n"},
  };
  // The first case adds the file's CR LF behind the new value. The second ends the last line
  // before the new pair, which gets number 1 although 5 is taken. The third fills an empty value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    write(c.before);
    ASSERT_TRUE(store(c.key, "new"));
    EXPECT_EQ(read(), c.after);
    EXPECT_EQ(lookup(c.key), "new");
  }
}

TEST_F(WriteIniEntryTest, BadInputLeavesFileUntouched) {
  const std::string original = ";S;\r\n1;LOGIN;" + enc("scott") + "\r\n";
  struct {
    const char* name;
    std::string content;
    std::string key;
    std::string value;
  } cases[] = {
      {"empty key", original, "", "x"},
      {"key with ;", original, "LO;GIN", "x"},
      {"key with line feed", original, "LOGIN\n", "x"},
      {"key with carriage return", original, "LOG\rIN", "x"},
      {"value with line feed", original, "LOGIN", "sco\ntt"},
      {"value with zero byte", original, "LOGIN", std::string("sco\0tt", 6)},
      {"value too long for a line", original, "LOGIN", std::string(300, 'v')},
      {"new entry too long for a line", original, "NEW", std::string(300, 'v')},
      {"last line too long to be ended", original + ";S;\n2;O" + std::string(396, 'x'), "NEW",
       "x"},
      {"unpaired last line continues a longer line",
       original + ";S;\n2;O;" + std::string(395, 'x') + "zzz\n", "NEW", "x"},
      {"entry shadowed by an empty section", "plain\n1;OTHER;\n" + original, "LOGIN", "x"},
      {"entry shadowed by number 0", ";S;\n0;OTHER;\n" + original, "NEW", "x"},
  };
  // "2;O" plus 396 'x' fills the 399-character room, so an added line end would be read as a line
  // of its own. In the unpaired case, "zzz\n" behind a full line is the unpaired line and cannot
  // be kept apart from it. "plain\n" has no ';', so its pair has an empty section and would be
  // read before LOGIN.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    EXPECT_FALSE(store(c.key, c.value));
    EXPECT_FALSE(error_.empty());
    EXPECT_EQ(read(), c.content);
    EXPECT_EQ(filesInDir(), 1u);
  }
}

// Writers at the same time take turns: every one's entry is in the file.
TEST_F(WriteIniEntryTest, ConcurrentWritersLoseNoEntry) {
  const std::vector<std::string> keys = {"LOGIN", "PASS", "NET8", "OTHER"};
  // Ten rounds, each starting without a file, give the four threads repeated chances to overlap.
  // Every thread must find its own entry afterwards.
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove(path_);
    std::vector<std::thread> writers;
    std::vector<std::string> errors(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      writers.emplace_back([this, &keys, &errors, i] {
        if (!writeIniEntry(path_, keys[i], "value of " + keys[i], &errors[i]) && errors[i].empty()) {
          errors[i] = "failed without a message";
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(errors[i], "");
      EXPECT_EQ(lookup(keys[i]), "value of " + keys[i]);
    }
    EXPECT_EQ(filesInDir(), 1u);
  }
}

#ifndef _WIN32  // no POSIX owners there
// A replaced file keeps its owner and group (only root may give a file
// another user's).
TEST_F(WriteIniEntryTest, ReplacedFileKeepsOwnerAndGroup) {
  // Only root can give a file to another user, so the test skips otherwise. The ids 4242 and 4343
  // only need to differ from root's.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  write(";S;\r\n1;LOGIN;" + enc("scott") + "\r\n");
  ASSERT_EQ(::chown(path_.c_str(), 4242, 4343), 0);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(store("PASS", "tiger"));
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4242u);
  EXPECT_EQ(info.st_gid, 4343u);
  // The mode set above, owner read-write and group read, must survive the replace.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(lookup("PASS"), "tiger");
}
#endif

TEST_F(WriteIniEntryTest, UnwritablePlaceFails) {
  std::string error;
  // A path in a folder that does not exist and a path that is itself a folder must both fail with
  // a message.
  EXPECT_FALSE(writeIniEntry((dir_ / "missing" / "x.ini").string(), "LOGIN", "x", &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(writeIniEntry(dir_.string(), "LOGIN", "x", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace brindlecot
