// What the server would refuse, checked before a value is sent, and the
// binary form of a row, byte for byte: no server needed (the server tests
// store whole runs through them).
#include "SQLHlp/postgres/pg_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlecot {
namespace {

// typmod is passed as width + 4, the way the catalogue stores varchar(n) and char(n); -1 stands
// for no width.
TEST(PgColumnsTest, ColumnsFromTheCatalogue) {
  PgColumn varchar = columnOf(true, pgtype::kVarchar, 50 + 4);
  EXPECT_TRUE(varchar.notNull);
  EXPECT_EQ(varchar.maxChars, 50);
  EXPECT_EQ(columnOf(false, pgtype::kBpchar, 3 + 4).maxChars, 3);
  EXPECT_EQ(columnOf(false, pgtype::kVarchar, -1).maxChars, -1) << "varchar without a width";
  EXPECT_EQ(columnOf(false, pgtype::kText, -1).maxChars, -1);
  for (PgOid type : {pgtype::kVarchar, pgtype::kText, pgtype::kBpchar, pgtype::kTimestamp, pgtype::kInt2,
                     pgtype::kInt4, pgtype::kInt8}) {
    EXPECT_TRUE(hasBinaryForm(columnOf(false, type, -1))) << type;
  }
  // numeric is outside the seven types with a binary form here, so its values go as text.
  EXPECT_FALSE(hasBinaryForm(columnOf(false, 1700 /* numeric */, -1)));
}

// Each case gives the sqlcode checkValue must return, with 0 meaning the value is accepted.
TEST(PgColumnsTest, ValuesTheServerWouldRefuse) {
  const PgColumn notNullVarchar3 = columnOf(true, pgtype::kVarchar, 3 + 4);
  const PgColumn varchar3 = columnOf(false, pgtype::kVarchar, 3 + 4);
  const PgColumn int2 = columnOf(false, pgtype::kInt2, -1);
  const PgColumn int4 = columnOf(false, pgtype::kInt4, -1);
  const PgColumn text = columnOf(false, pgtype::kText, -1);
  // The string is built with an explicit length so the NUL stays inside it; from a plain literal
  // the NUL would end the text.
  const std::string nul("a\0b", 3);
  // 'ab  ' is four characters for varchar(3), because blanks are counted and not trimmed. An
  // integer is measured by its decimal text, so 1234 counts four.
  const struct {
    const char* name;
    PgColumn column;
    BindValue value;
    int code;
  } cases[] = {
      {"NULL into NOT NULL", notNullVarchar3, BindValue::Null(), Status::kNullIntoNotNull},
      {"NULL", varchar3, BindValue::Null(), 0},
      {"fits", notNullVarchar3, BindValue::Text("abc"), 0},
      {"too wide", varchar3, BindValue::Text("abcd"), Status::kValueTooLarge},
      {"trailing blanks count", varchar3, BindValue::Text("ab  "), Status::kValueTooLarge},
      {"integer too wide for a text", varchar3, BindValue::Integer(1234), Status::kValueTooLarge},
      {"integer fits int2", int2, BindValue::Integer(32767), 0},
      {"integer beyond int2", int2, BindValue::Integer(32768), Status::kValueTooPrecise},
      {"text number", int4, BindValue::Text(" +42 "), 0},
      {"text no number", int4, BindValue::Text("1x"), Status::kInvalidNumber},
      {"text beyond int4", int4, BindValue::Text("2147483648"), Status::kValueTooPrecise},
      {"text beyond any integer", int4, BindValue::Text("99999999999999999999"), Status::kValueTooPrecise},
      {"NUL byte", text, BindValue::Text(nul), Status::kServerBadCharacter},
      {"characters, not bytes", varchar3, BindValue::Text("\xE2\x82\xAC\xC2\x81\xC3\xBC"), 0},
      {"four characters", varchar3, BindValue::Text("\xE2\x82\xAC\xC2\x81\xC3\xBCx"), Status::kValueTooLarge},
  };
  // The two multi-byte cases have seven and eight bytes, both over the width of 3. They pass or
  // fail only on the characters utf8Length counts.
  for (const auto& c : cases) {
    EXPECT_EQ(checkValue(c.column, c.value).sqlcode(), c.code) << c.name;
  }
}

// Concatenates the fields of one COPY row, without the row's field count, or gives 'refused' as
// soon as appendField turns a value down.
std::string row(const std::vector<PgColumn>& columns, const std::vector<BindValue>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!appendField(columns[i], values[i], &out)) return "refused";
  }
  return out;
}

TEST(PgColumnsTest, BinaryForms) {
  // appendField checks neither width nor NOT NULL, so these columns only select each field's
  // encoding.
  const std::vector<PgColumn> columns = {columnOf(false, pgtype::kVarchar, 10 + 4), columnOf(false, pgtype::kTimestamp, -1),
                                         columnOf(true, pgtype::kInt2, -1), columnOf(false, pgtype::kInt4, -1),
                                         columnOf(false, pgtype::kInt8, -1)};
  std::string header;
  appendCopyHeader(&header);
  // 11 signature bytes with their NUL, 4 bytes of flags and 4 of header extension make 19.
  EXPECT_EQ(header, std::string("PGCOPY\n\xFF\r\n\0" "\0\0\0\0" "\0\0\0\0", 19));
  std::string trailer;
  appendCopyTrailer(&trailer);
  EXPECT_EQ(trailer, "\xFF\xFF");

  // The fields take 4+2 bytes for the text, 4+8 for the timestamp, 4+2 for the int2, 4 for the
  // NULL and 4+8 for the int8, 40 in all. The text is sent untouched, since appendField checks no
  // encoding.
  EXPECT_EQ(row(columns, {BindValue::Text("\xE4x"), BindValue::Text("2000-01-02 00:00:01"), BindValue::Text("-2"),
                          BindValue::Null(), BindValue::Integer(-1)}),
            std::string("\0\0\0\x02\xE4x"                       // the text's bytes as they are
                        "\0\0\0\x08\0\0\0\x14\x1d\xe6\xa2\x40"  // 86401 s after 2000-01-01, in microseconds
                        "\0\0\0\x02\xFF\xFE"                    // int2 -2, from a text
                        "\xFF\xFF\xFF\xFF"                      // NULL
                        "\0\0\0\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",  // int8 -1, from its value
                        40));
  // substr(4) drops the length. One second before 2000 is -1000000 µs, written as 64-bit two's
  // complement.
  const std::string before2000 = row({columns[1]}, {BindValue::Text("1999-12-31 23:59:59")});
  EXPECT_EQ(before2000.substr(4), std::string("\xFF\xFF\xFF\xFF\xFF\xF0\xBD\xC0", 8)) << "1 s before 2000";
  EXPECT_EQ(row({columns[0]}, {BindValue::Text("")}), std::string("\0\0\0\0", 4)) << "an empty text is no NULL";
  // Without separators the text has 14 characters, not 19, so timestampMicros refuses it.
  EXPECT_EQ(row({columns[1]}, {BindValue::Text("20000102000001")}), "refused");
  // 'x' fails integerOf for the int4 column, so nothing is appended.
  EXPECT_EQ(row({columns[3]}, {BindValue::Text("x")}), "refused");
}

TEST(PgColumnsTest, ParametersGoInTheirBinaryFormOrAsText) {
  const std::vector<PgColumn> columns = {columnOf(false, pgtype::kInt4, -1), columnOf(false, pgtype::kVarchar, -1),
                                         columnOf(false, 1700 /* numeric */, -1), columnOf(false, pgtype::kInt2, -1)};
  PgParams params;
  ASSERT_TRUE(paramsOf(columns, std::vector<BindValue>{BindValue::Text(" 7 "), BindValue::Text("ab"),
                                                       BindValue::Integer(-12), BindValue::Null()},
                       &params)
                  .ok());
  // numeric has no binary form here and goes as text (0); the other columns go binary (1), the
  // NULL included.
  EXPECT_EQ(params.formats, (std::vector<int>{1, 1, 0, 1}));
  // The int4 takes 4 bytes, 'ab' 2, -12 as text 3, and the NULL 0.
  EXPECT_EQ(params.lengths, (std::vector<int>{4, 2, 3, 0}));
  // ' 7 ' is trimmed, parsed and sent as the big-endian int4 7.
  EXPECT_EQ(std::string(params.values[0], 4), std::string("\0\0\0\x07", 4));
  EXPECT_EQ(std::string(params.values[1], 2), "ab");
  // The integer -12 bound to the numeric column becomes its decimal text.
  EXPECT_STREQ(params.values[2], "-12") << "a text ends in a NUL";
  EXPECT_EQ(params.values[3], nullptr);
  // checkValue refuses '1x' for the int4 column before anything is encoded, and paramsOf returns
  // that status.
  EXPECT_EQ(paramsOf(columns, std::vector<BindValue>{BindValue::Text("1x"), BindValue::Null(), BindValue::Null(),
                                                     BindValue::Null()},
                     &params)
                .sqlcode(),
            Status::kInvalidNumber);
}

}  // namespace
}  // namespace brindlecot
