#include "run/content_check.h"

#include <gtest/gtest.h>

#include "base/input_file.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

class ContentCheckTest : public ::testing::Test {
 protected:
  std::unique_ptr<InputFile> open(std::string_view content, InputFile::Mode mode) {
    testing::writeFile(path_, content);
    return InputFile::Open(path_, mode);
  }
  std::string path_ = testing::testTempPath("content.txt");
};

std::string readAll(InputFile& file) {
  std::string text;
  for (int c; (c = file.getChar()) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST_F(ContentCheckTest, TellsEmptyBlanksAndContentAndRewinds) {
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
    const std::string expected = readAll(*open(c.in, c.mode));
    auto file = open(c.in, c.mode);
    EXPECT_EQ(checkinhalt(*file), c.result) << "[" << c.in << "]";
    EXPECT_EQ(readAll(*file), expected) << "the file is back at its start";
  }
}

}  // namespace
}  // namespace brindlecot
