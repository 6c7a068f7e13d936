/*
 * Table tests that pin down the exact rules for trimming, upper-casing, reading numbers and
 * formatting.
 */
#include "base/text_util.h"

#include <gtest/gtest.h>

namespace brindlecot {
namespace {

TEST(TextUtilTest, TrimRightStripsOnlyTrailingBlanksAndTabs) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ab \t ", "ab"}, {"   ", ""}, {" a", " a"}, {"a\r", "a\r"}, {"a\n", "a\n"}, {"", ""},
      {"a b\t", "a b"},
  };
  // CR and LF count as text, not as blanks, so they stop the trim.
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(trimRight(text), c.out) << "input [" << c.in << "]";
  }
}

TEST(TextUtilTest, StrToUpperMapsOnlyAsciiLetters) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"40p", "40P"}, {"dta", "DTA"}, {"/d", "/D"}, {"", ""}, {"\xE4z", "\xE4Z"}, {"aZ09-", "AZ09-"},
  };
  // The byte 0xE4 lies outside a to z and stays as it is, whatever the locale.
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(strToUpper(text), c.out);
  }
}

TEST(TextUtilTest, LeadingIntReadsLikeTheProductAlwaysHas) {
  const struct {
    const char* in;
    int out;
  } cases[] = {
      {"12", 12},       {"  7x", 7},          {"-3", -3},           {"+4", 4},
      {"4x", 4},        {"x4", 0},            {"", 0},              {"0000042", 42},
      {"\t 9", 9},      {"99999999999999", 2147483647},              {"-99999999999", -2147483647 - 1},
  };
  // The overflow cases land on INT_MAX and INT_MIN, the limits at which leadingInt saturates.
  for (const auto& c : cases) EXPECT_EQ(leadingInt(c.in), c.out) << c.in;
}

TEST(TextUtilTest, StrprintfSizesTheTextToFit) {
  std::string longText(5000, 'x');
  // The format's 16 fixed characters plus the 5000-character argument; the measured length must
  // hold for long output too.
  EXPECT_EQ(strprintf("\nEinlesen Datei %s", longText.c_str()).size(), 5016u);
  EXPECT_EQ(strprintf("%d|%s", -12154, "a"), "-12154|a");
  EXPECT_EQ(strprintf("%s", ""), "");
}

}  // namespace
}  // namespace brindlecot
