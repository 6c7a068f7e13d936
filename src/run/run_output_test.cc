/*
 * Tests RunOutput writing to a console captured in a file, with a run log kept in the test's
 * temporary folder. SetUp removes any log left from before and enables the log on that path, with
 * the same path plus ".bak" as the second argument; the test checks that debug messages reach the
 * console only once debug mode is on.
 */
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
  // Declared after console_ and log_, so both already exist when this member is built from them.
  RunOutput out_{&log_, console_.file()};
};

TEST_F(RunOutputTest, DebugPrintsOnlyInDebugMode) {
  // Printed before debug mode is switched on, so "x" must not appear and the console holds only
  // "y".
  out_.debugPrint("x");
  out_.setDebugMode(true);
  out_.debugPrint("y");
  EXPECT_EQ(console(), "y");
}

}  // namespace
}  // namespace brindlecot
