#include "run/run_output.h"

#include <gtest/gtest.h>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

class RunOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(logPath_.c_str());
    log_.enable(logPath_, logPath_ + ".bak");
  }
  std::string console() { return console_.text(); }
  std::string log() { return testing::readFile(logPath_); }

  std::string logPath_ = testing::testTempPath("output.log");
  testing::CapturedConsole console_;
  RunLog log_;
  RunOutput out_{&log_, console_.file()};
};

TEST_F(RunOutputTest, HeldPlacesKeepTheOrderOfReporting) {
  out_.print("a");
  out_.hold();           // outcome 1
  out_.print("b");
  out_.log("l1");
  out_.hold();           // outcome 2
  out_.print("c");
  EXPECT_EQ(console(), "a");
  EXPECT_EQ(log(), "");

  out_.beginRelease();   // outcome 1 says something
  out_.print("1");
  out_.log("L1");
  out_.endRelease();
  EXPECT_EQ(console(), "a1b");
  EXPECT_EQ(log(), "L1\r\nl1\r\n");

  out_.beginRelease();   // outcome 2 says nothing
  out_.endRelease();
  EXPECT_EQ(console(), "a1bc");
  EXPECT_FALSE(out_.holding());
  out_.print("d");
  EXPECT_EQ(console(), "a1bcd");
}

TEST_F(RunOutputTest, DebugPrintsOnlyInDebugMode) {
  out_.debugPrint("x");
  out_.setDebugMode(true);
  out_.debugPrint("y");
  EXPECT_EQ(console(), "y");
}

}  // namespace
}  // namespace brindlecot
