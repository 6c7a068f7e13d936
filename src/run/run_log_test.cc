#include "run/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::readFile;
using testing::writeFile;

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::testTempPath("log/");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_.enable(dir_ + "log.txt", dir_ + "log.bak");
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ + name); }
  std::int64_t size(const std::string& name) {
    return static_cast<std::int64_t>(std::filesystem::file_size(dir_ + name));
  }

  std::string dir_;
  RunLog log_;
};

TEST_F(RunLogTest, WritesEachLineWithCrLfAndEveryLineFeedAsCrLf) {
  log_.write("\n\n========================================>");
  log_.write("Quelldatei auf Server nicht gefunden\n");
  log_.write("");
  EXPECT_EQ(readFile(dir_ + "log.txt"),
            "\r\n\r\n========================================>\r\n"
            "Quelldatei auf Server nicht gefunden\r\n\r\n"
            "\r\n");
}

TEST_F(RunLogTest, WritesNothingUntilEnabled) {
  RunLog disabled;
  disabled.write("x");
  EXPECT_FALSE(disabled.enabled());
  RunLog elsewhere;
  elsewhere.write("y");
  EXPECT_FALSE(exists("log.txt"));
}

TEST_F(RunLogTest, RotatesOnlyWhenTheSizeExceedsTheLimit) {
  // 10 485 750 bytes plus a line of 18 characters and CR LF: 10 485 770.
  writeFile(dir_ + "log.bak", "old backup");
  writeFile(dir_ + "log.txt", std::string(10485750, 'x'));
  log_.write(std::string(18, 'y'));
  EXPECT_FALSE(exists("log.txt"));
  EXPECT_EQ(size("log.bak"), 10485770);
  log_.write("next");
  EXPECT_EQ(readFile(dir_ + "log.txt"), "next\r\n");
}

TEST_F(RunLogTest, ALogOfExactlyTheLimitIsRotatedByTheNextLine) {
  writeFile(dir_ + "log.txt", std::string(10485760 - 6, 'x'));
  log_.write("abcd");  // reaches exactly 10 485 760
  EXPECT_EQ(size("log.txt"), 10485760);
  EXPECT_FALSE(exists("log.bak"));
  log_.write("e");
  EXPECT_FALSE(exists("log.txt"));
  EXPECT_EQ(size("log.bak"), 10485763);
}

TEST_F(RunLogTest, AGroupWritesAtItsEndAndRotatesAtTheSameLineAsSingleLines) {
  writeFile(dir_ + "log.txt", std::string(10485760 - 30, 'x'));
  log_.write("first");  // alone: the log's size is not known yet
  log_.beginGroup();
  log_.write("a\nb");
  log_.write("0123456789");
  EXPECT_EQ(size("log.txt"), 10485760 - 30 + 7) << "a group writes when it ends";
  log_.write("this line takes the log past the limit");
  EXPECT_FALSE(exists("log.txt")) << "the line that passes the limit rotates the log at once";
  EXPECT_EQ(readFile(dir_ + "log.bak").substr(10485760 - 30),
            "first\r\na\r\nb\r\n0123456789\r\nthis line takes the log past the limit\r\n");
  log_.write("next");
  log_.write("last");
  log_.endGroup();
  EXPECT_EQ(readFile(dir_ + "log.txt"), "next\r\nlast\r\n");
}

TEST_F(RunLogTest, AnUnwritableLogDropsTheLineSilently) {
  RunLog log;
  log.enable(dir_ + "missing/dir/log.txt", dir_ + "missing/dir/log.bak");
  log.write("lost");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "missing"));
}

// One run that rotates the log three times: the first two rotations move the
// older generations on, the third replaces the backup alone, so the run's
// beginning and most of the history before it stay.
TEST_F(RunLogTest, OneLongRunKeepsItsBeginningAndTheHistoryBeforeIt) {
  writeFile(dir_ + "log.bak", "gen0");
  for (int n = 1; n <= RunLog::kOlderGenerations; ++n) {
    writeFile(dir_ + "log." + std::to_string(n) + ".bak", "gen" + std::to_string(n));
  }
  writeFile(dir_ + "log.txt", "earlier run\r\n");
  constexpr std::size_t kHalf = RunLog::kRotationLimit / 2 + 1;  // two of them pass the limit
  auto big = [](char c) { return std::string(kHalf, c); };
  log_.write("Start");
  for (char c = 'a'; c <= 'g'; ++c) log_.write(big(c));  // rotates after b, d and f
  log_.write("ENDE");

  EXPECT_EQ(readFile(dir_ + "log.txt"), big('g') + "\r\nENDE\r\n");
  EXPECT_EQ(readFile(dir_ + "log.bak"), big('e') + "\r\n" + big('f') + "\r\n");
  EXPECT_TRUE(readFile(dir_ + "log.1.bak").starts_with("earlier run\r\nStart\r\n" + big('a')));
  EXPECT_EQ(readFile(dir_ + "log.2.bak"), "gen0");
  EXPECT_EQ(readFile(dir_ + "log.3.bak"), "gen1");
  EXPECT_EQ(readFile(dir_ + "log.4.bak"), "gen2");
  EXPECT_FALSE(exists("log.5.bak"));

  RunLog next;  // the next run moves every generation on again; the oldest goes
  next.enable(dir_ + "log.txt", dir_ + "log.bak");
  next.write(big('h'));
  EXPECT_FALSE(exists("log.txt"));
  EXPECT_TRUE(readFile(dir_ + "log.bak").starts_with(big('g')));
  EXPECT_TRUE(readFile(dir_ + "log.1.bak").starts_with(big('e')));
  EXPECT_TRUE(readFile(dir_ + "log.2.bak").starts_with("earlier run"));
  EXPECT_EQ(readFile(dir_ + "log.3.bak"), "gen0");
  EXPECT_EQ(readFile(dir_ + "log.4.bak"), "gen1");
}

// Generations move on only as far as the first one missing: a rotation
// fills a gap (an operator removed a file, or the last rotation's final
// rename failed) instead of pushing all older ones on.
TEST_F(RunLogTest, ARotationMovesTheGenerationsOnlyUpToAGap) {
  writeFile(dir_ + "log.bak", "gen0");
  writeFile(dir_ + "log.2.bak", "gen2");
  writeFile(dir_ + "log.txt", std::string(RunLog::kRotationLimit, 'x'));
  log_.write("over");
  EXPECT_FALSE(exists("log.txt"));
  EXPECT_EQ(size("log.bak"), RunLog::kRotationLimit + 6);
  EXPECT_EQ(readFile(dir_ + "log.1.bak"), "gen0");
  EXPECT_EQ(readFile(dir_ + "log.2.bak"), "gen2");
  EXPECT_FALSE(exists("log.3.bak"));
}

TEST(OlderGenerationPathTest, TheNumberGoesBeforeTheExtension) {
  const struct {
    std::string backup, first;
  } cases[] = {
      {"../../Velquarin_php/log/BrindleLog.bak", "../../Velquarin_php/log/BrindleLog.1.bak"},
      {"..\\..\\log\\BrindleLog.bak", "..\\..\\log\\BrindleLog.1.bak"},
      {"/a.b/log", "/a.b/log.1"},
      {"/a/.bak", "/a/.bak.1"},
      {"log", "log.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(olderGenerationPath(c.backup, 1), c.first) << c.backup;
}

TEST(TimestampTest, IsLocalTimeWithTwoDigitFieldsAndAFourDigitYear) {
  const std::string stamp = getTimestamp();
  ASSERT_TRUE(testing::hasTimestampShape(stamp)) << stamp;
  auto field = [&stamp](std::size_t at) { return std::stoi(stamp.substr(at, 2)); };
  EXPECT_GE(field(0), 1);
  EXPECT_LE(field(0), 31);
  EXPECT_GE(field(3), 1);
  EXPECT_LE(field(3), 12);
  EXPECT_LE(field(11), 23);
  EXPECT_LE(field(14), 59);
  EXPECT_LE(field(17), 60);
}

}  // namespace
}  // namespace brindlecot
