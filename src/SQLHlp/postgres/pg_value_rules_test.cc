// What the server would refuse, checked before a value is sent: no server
// needed.
#include "SQLHlp/postgres/pg_value_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlecot {
namespace {

// The width is the typmod less 4. An unsized varchar and a text keep -1, and only the three
// integer OIDs give a byte count.
TEST(PgValueRulesTest, RulesFromTheCatalogue) {
  ParamRule varchar = columnRule(true, pgtype::kVarchar, 50 + 4);
  EXPECT_TRUE(varchar.notNull);
  EXPECT_EQ(varchar.maxChars, 50);
  EXPECT_EQ(varchar.integerBytes, 0);
  EXPECT_EQ(columnRule(false, pgtype::kBpchar, 3 + 4).maxChars, 3);
  // A typmod of -1 is below 4, so no width is taken.
  EXPECT_EQ(columnRule(false, pgtype::kVarchar, -1).maxChars, -1) << "varchar without a width";
  EXPECT_EQ(columnRule(false, pgtype::kText, -1).maxChars, -1);
  EXPECT_EQ(columnRule(false, pgtype::kInt2, -1).integerBytes, 2);
  EXPECT_EQ(columnRule(false, pgtype::kInt4, -1).integerBytes, 4);
  EXPECT_EQ(columnRule(false, pgtype::kInt8, -1).integerBytes, 8);
  // A timestamp is no integer type, so it gets 0 bytes and no integer checks.
  EXPECT_EQ(columnRule(false, pgtype::kTimestamp, -1).integerBytes, 0);
}

// Each case names a rule, a value and the expected sqlcode. The text cases show that trailing
// blanks count toward the width, that an integer text is trimmed and may carry '+', and that a
// text beyond 64 bits is reported as out of range, not as invalid. A width counts characters: a
// text longer than three bytes but of three characters passes.
TEST(PgValueRulesTest, ValuesTheServerWouldRefuse) {
  // Both rules have width 3 from typmod 7, so the two NULL cases differ only by the NOT NULL flag.
  const ParamRule notNullVarchar3 = columnRule(true, pgtype::kVarchar, 3 + 4);
  const ParamRule varchar3 = columnRule(false, pgtype::kVarchar, 3 + 4);
  const ParamRule int2 = columnRule(false, pgtype::kInt2, -1);
  const ParamRule int4 = columnRule(false, pgtype::kInt4, -1);
  const ParamRule text = columnRule(false, pgtype::kText, -1);
  // The length 3 is given explicitly, since a string built from the literal alone would stop at
  // the NUL.
  const std::string nul("a\0b", 3);
  const struct {
    const char* name;
    ParamRule rule;
    BindValue value;
    // The expected Status sqlcode, with 0 for an accepted value.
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
  // Only codes are compared, so a message can change without breaking a case; the case name is
  // printed with any mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(checkValue(c.rule, c.value).sqlcode(), c.code) << c.name;
  }
}

}  // namespace
}  // namespace brindlecot
