/*
 * Runs checkinhalt over small inputs in both stream modes, expecting each classification and that
 * a full read afterwards returns the same bytes as a fresh file with the same input.
 */
#include "run/content_check.h"

#include <gtest/gtest.h>

#include "base/input_file.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::inputFileWith;
using testing::readAll;

TEST(ContentCheckTest, TellsEmptyBlanksAndContentAndRewinds) {
  const struct {
    std::string in;
    InputFile::Mode mode;
    ContentCheck result;
  } cases[] = {
      {"", InputFile::Mode::kBinary, kEmpty},
      {" ", InputFile::Mode::kBinary, kBlanksOnly},
      {" \t\n \n", InputFile::Mode::kText, kBlanksOnly},
      {"\r\n\r\n", InputFile::Mode::kText, kBlanksOnly},   // CR LF reads as LF
      {"\r\n\r\n", InputFile::Mode::kBinary, kHasContent},  // the CR bytes arrive
      {"\r", InputFile::Mode::kBinary, kHasContent},
      {"\x1A" "abc", InputFile::Mode::kText, kBlanksOnly},  // nothing delivered
      {"\f", InputFile::Mode::kBinary, kHasContent},
      {std::string("\0", 1), InputFile::Mode::kBinary, kHasContent},
      {"  x", InputFile::Mode::kText, kHasContent},
  };
  for (const auto& c : cases) {
    // A second file with the same input gives the bytes a full read should yield, so the mode's
    // own CR LF and Ctrl-Z handling sets the baseline.
    const std::string expected = readAll(*inputFileWith(c.in, c.mode));
    auto file = inputFileWith(c.in, c.mode);
    EXPECT_EQ(checkinhalt(*file), c.result) << "[" << c.in << "]";
    EXPECT_EQ(readAll(*file), expected) << "the file is back at its start";
  }
}

}  // namespace
}  // namespace brindlecot
