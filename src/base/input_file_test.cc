/*
 * Checks InputFile against its text and binary rules on files made by inputFileWith and read back
 * by readAll: CR LF and Ctrl-Z handling, cutting lines at maxChars, records and line ends that
 * straddle the read buffer, rewind, and sizes.
 */
#include "base/input_file.h"

#include <gtest/gtest.h>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::inputFileWith;
using testing::readAll;

TEST(InputFileTest, TextModeFollowsTheProductsPlatform) {
  const struct {
    std::string in, text, binary;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\rb", "a\rb"},              // a lone CR stays
      {"a\r\r\nb", "a\r\nb", "a\r\r\nb"},
      {"ab\x1A" "cd", "ab", "ab\x1A" "cd"},  // Ctrl-Z ends text data
      {"\x1A", "", "\x1A"},
      {"a\r", "a\r", "a\r"},
  };
  // Each input is read in both modes; binary must give it back unchanged, even where text mode
  // drops a CR or stops at Ctrl-Z.
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(*inputFileWith(c.in, InputFile::Mode::kText)), c.text);
    EXPECT_EQ(readAll(*inputFileWith(c.in, InputFile::Mode::kBinary)), c.binary);
  }
}

TEST(InputFileTest, ReadLineTakesAtMostMaxCharsAndStopsAfterLineFeed) {
  auto file = inputFileWith("abcdef\r\ngh", InputFile::Mode::kText);
  std::string line;
  ASSERT_TRUE(file->readLine(4, &line));
  EXPECT_EQ(line, "abcd");
  ASSERT_TRUE(file->readLine(4, &line));
  EXPECT_EQ(line, "ef\n");
  ASSERT_TRUE(file->readLine(4, &line));
  EXPECT_EQ(line, "gh");
  EXPECT_FALSE(file->readLine(4, &line));
}

// The file is read in parts; nothing may depend on where a part ends.
TEST(InputFileTest, RecordsAndLineEndsThatCrossTheReadBufferArriveWhole) {
  constexpr std::size_t kBuffer = 1 << 16;
  // kBuffer must equal the InputFile's buffer size. At kBuffer-2 the CR LF pair lies inside the
  // first buffer; at kBuffer-1 and 2*kBuffer-1 the CR is a buffer's last byte and its LF comes
  // with the next fill; at kBuffer the CR opens the second buffer.
  for (std::size_t crAt : {kBuffer - 2, kBuffer - 1, kBuffer, 2 * kBuffer - 1}) {
    SCOPED_TRACE(crAt);
    std::string content(crAt, 'a');
    content += "\r\nb\rc";
    std::string expected(crAt, 'a');
    expected += "\nb\rc";
    EXPECT_EQ(readAll(*inputFileWith(content, InputFile::Mode::kText)), expected);
  }

  std::string records;
  // 5000 records of 29 bytes make 145000 bytes, and 65536 is no multiple of 29, so a record
  // straddles each of the two buffer boundaries.
  for (int i = 0; i < 5000; ++i) records += std::string(28, static_cast<char>('A' + i % 26)) + '\n';
  auto file = inputFileWith(records, InputFile::Mode::kBinary);
  char record[29];
  std::string back;
  while (file->readBlock(record, sizeof record)) back.append(record, sizeof record);
  EXPECT_EQ(back, records);
  file->rewind();
  ASSERT_TRUE(file->readBlock(record, sizeof record));
  EXPECT_EQ(std::string(record, sizeof record), records.substr(0, 29)) << "rewind starts again";
}

TEST(InputFileTest, SizeIsTheByteSizeInEitherMode) {
  // Counts five raw bytes, though text mode would deliver only three characters.
  EXPECT_EQ(inputFileWith("a\r\nb\x1A", InputFile::Mode::kText)->size(), 5);
  EXPECT_EQ(inputFileWith("", InputFile::Mode::kBinary)->size(), 0);
  EXPECT_EQ(InputFile::Open(testing::testTempPath("missing.txt"), InputFile::Mode::kBinary), nullptr);
}

}  // namespace
}  // namespace brindlecot
