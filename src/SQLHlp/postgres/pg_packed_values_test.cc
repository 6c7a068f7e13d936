// Packed values give back what went in, NULL told apart from the empty text,
// in the form libpq takes.
#include "SQLHlp/postgres/pg_packed_values.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brindlecot {
namespace {

TEST(PackedValuesTest, GivesBackEveryValueByPositionInOrderAndForLibpq) {
  // Raw bytes show that values are kept byte for byte.
  const std::string bytes("\xE4\x80 x", 4);
  const char* in[] = {"T01", nullptr, "", bytes.c_str()};
  PackedValues values(in);
  // A value with an inner NUL keeps all 3 bytes, because the stored length, not the terminator,
  // bounds it.
  values.add(std::string_view("a\0b", 3));
  values.add(std::nullopt);

  const std::vector<std::optional<std::string_view>> expected = {
      "T01", std::nullopt, "", bytes, std::string_view("a\0b", 3), std::nullopt};
  ASSERT_EQ(values.size(), expected.size());
  std::vector<std::optional<std::string_view>> walked;
  values.forEach([&walked](std::optional<std::string_view> value) { walked.push_back(value); });
  EXPECT_EQ(walked, expected);
  // Indexing walks from the start each time, so it must agree with forEach at every position.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(values[i], expected[i]) << i;

  const std::vector<const char*> pointers = values.pointers();
  ASSERT_EQ(pointers.size(), expected.size());
  EXPECT_STREQ(pointers[0], "T01");
  EXPECT_EQ(pointers[1], nullptr);
  EXPECT_STREQ(pointers[2], "") << "an empty text is no NULL";
  // Four bytes, then the NUL that add() appends after each value.
  EXPECT_EQ(std::strlen(pointers[3]), 4u) << "each value ends in a NUL byte";
  EXPECT_TRUE(PackedValues().empty());
}

}  // namespace
}  // namespace brindlecot
