// The binary form of COPY, byte for byte: no server needed (the server tests
// store whole runs through it).
#include "SQLHlp/postgres/pg_copy.h"

#include <gtest/gtest.h>

namespace brindlecot {
namespace {

// Adds the values in order; std::nullopt adds a NULL.
PackedValues packed(std::initializer_list<std::optional<std::string_view>> values) {
  PackedValues packed;
  for (const auto& value : values) packed.add(value);
  return packed;
}

TEST(PgCopyTest, HeaderRowsAndTrailer) {
  const std::vector<ParamRule> rules = {columnRule(false, pgtype::kVarchar, 10 + 4),
                                        columnRule(false, pgtype::kTimestamp, -1),
                                        columnRule(true, pgtype::kInt2, -1),
                                        columnRule(false, pgtype::kInt4, -1)};
  ASSERT_TRUE(copySupports(rules));
  std::string data;
  appendCopyHeader(&data);
  // The 11-byte signature plus two zero 32-bit words makes 19 bytes.
  EXPECT_EQ(data, std::string("PGCOPY\n\xFF\r\n\0" "\0\0\0\0" "\0\0\0\0", 19));

  data.clear();
  ASSERT_TRUE(appendCopyRow(rules, packed({"\xE4x", "2000-01-02 00:00:01", "-2", std::nullopt}), &data));
  // The 30 bytes are 2 for the count, 6 for the text, 12 for the timestamp, 6 for the int2 and 4
  // for the NULL; 86401 s is 86401000000 µs.
  const std::string expected("\0\x04"                                    // four fields
                             "\0\0\0\x02\xE4x"                           // the text's bytes as they are
                             "\0\0\0\x08\0\0\0\x14\x1d\xe6\xa2\x40"      // 86401 s after 2000-01-01, in microseconds
                             "\0\0\0\x02\xFF\xFE"                        // int2 -2
                             "\xFF\xFF\xFF\xFF",                         // NULL
                             30);
  EXPECT_EQ(data, expected);

  data.clear();
  ASSERT_TRUE(appendCopyRow(rules, packed({"", "1999-12-31 23:59:59", "7", "70000"}), &data));
  // Offset 2 is the first field's length, right after the 2-byte count.
  EXPECT_EQ(data.substr(2, 4), std::string("\0\0\0\0", 4)) << "an empty text is no NULL";
  // The empty text takes only its 4-byte length, so the timestamp's length sits at 6 and its value
  // at 10; -1 s is -1000000 µs in two's complement.
  EXPECT_EQ(data.substr(10, 8), std::string("\xFF\xFF\xFF\xFF\xFF\xF0\xBD\xC0", 8)) << "1 s before 2000";

  appendCopyTrailer(&data);
  EXPECT_EQ(data.substr(data.size() - 2), "\xFF\xFF");
}

TEST(PgCopyTest, WhatHasNoBinaryFormHereIsRefused) {
  const std::vector<ParamRule> rules = {columnRule(false, pgtype::kTimestamp, -1),
                                        columnRule(false, pgtype::kInt4, -1)};
  std::string data = "kept";
  // This timestamp has 14 characters and no separators, not the 19 required.
  EXPECT_FALSE(appendCopyRow(rules, packed({"20000102000001", "1"}), &data));
  // The timestamp now reads, but "x" does not read as an integer for the int4 column.
  EXPECT_FALSE(appendCopyRow(rules, packed({"2000-01-02 00:00:01", "x"}), &data));
  EXPECT_EQ(data, "kept") << "a refused row leaves nothing behind";

  // A type outside the supported list, here 1700, is refused.
  EXPECT_FALSE(copySupports({columnRule(false, 1700 /* numeric */, -1)}));
  EXPECT_FALSE(copySupports({}));
  // Column names are joined with commas after the dialect's schema prefix.
  EXPECT_EQ(copySql({"T", {{"a"}, {"b", true}}}, SqlDialect{SqlDialect::Placeholder::kDollar, "vqsystem."}),
            "copy vqsystem.T (a,b) from stdin (format binary)");
}

}  // namespace
}  // namespace brindlecot
