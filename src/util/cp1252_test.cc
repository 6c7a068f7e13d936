/*
 * Checks the Windows-1252 and UTF-8 conversions. It round-trips every byte, runs named
 * byte-to-character cases both ways, and shows each kind of unrepresentable or malformed UTF-8
 * becoming question marks. It also tests isAscii with a high byte at every offset, and character
 * counting. The helpers start their output as non-empty text, so each case also shows that the
 * conversions clear the caller's string first.
 */
#include "util/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlecot {
namespace {

std::string toUtf8(std::string_view text) {
  std::string out = "left over";
  windows1252ToUtf8(text, &out);
  return out;
}

std::string fromUtf8(std::string_view text) {
  std::string out = "left over";
  utf8ToWindows1252(text, &out);
  return out;
}

TEST(Cp1252Test, EveryByteRoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    const std::string utf8 = toUtf8(text);
    EXPECT_TRUE(isValidUtf8(utf8));
    // Any single Windows-1252 byte is one character, even where its UTF-8 form takes two or three
    // bytes.
    EXPECT_EQ(utf8Length(utf8), 1u);
    EXPECT_EQ(fromUtf8(utf8), text);
  }
}

TEST(Cp1252Test, BytesBecomeTheirCharacters) {
  const struct {
    const char* name;
    std::string windows1252;
    std::string utf8;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "T01 ,;=\x7F", "T01 ,;=\x7F"},
      {"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"umlaut", "T\xFCr", "T\xC3\xBCr"},
      {"euro", "\x80", "\xE2\x82\xAC"},
      {"undefined bytes", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"defined high controls", "\x8A\x9F\x99", "\xC5\xA0\xC5\xB8\xE2\x84\xA2"},
      {"latin-1 range", "\xA0\xDF\xFF", "\xC2\xA0\xC3\x9F\xC3\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toUtf8(c.windows1252), c.utf8);
    EXPECT_EQ(fromUtf8(c.utf8), c.windows1252);
  }
}

TEST(Cp1252Test, WhatWindows1252CannotHoldBecomesOneQuestionMark) {
  const struct {
    const char* name;
    std::string utf8;
    std::string windows1252;
    bool valid;
  } cases[] = {
      {"a character beyond Windows-1252", "T\xC4\x80r", "T?r", true},  // U+0100
      {"a character beyond the BMP", "a\xF0\x9F\x98\x80z", "a?z", true},
      {"a control without a byte", "\xC2\x80", "?", true},  // U+0080: 0x80 is the euro sign
      {"a lone continuation byte", "a\x80z", "a?z", false},
      {"a Windows-1252 byte", "T\xFCr", "T?r", false},
      {"a cut sequence", "a\xE2\x82", "a?", false},
      {"a cut sequence before ASCII", "\xE2\x82z", "?z", false},
      {"an overlong form", "\xC0\xAF", "??", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", "???", false},
      {"a surrogate", "\xED\xA0\x80", "???", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????", false},
      {"an invalid lead byte", "\xFF", "?", false},
  };
  // For "\xF4\x90\x80\x80", lead 0xF4 allows only 0x80..0x8F next, so the piece ends at 0x90 as
  // one '?'. Then 0x90, 0x80 and 0x80 are each lone continuation bytes, giving four '?' in all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromUtf8(c.utf8), c.windows1252);
    EXPECT_EQ(isValidUtf8(c.utf8), c.valid);
  }
}

TEST(Cp1252Test, AsciiIsToldFromEveryPosition) {
  // 37 bytes make four 8-byte words plus a 5-byte tail, so the planted 0x80 lands in both the word
  // loop and the byte loop.
  const std::string ascii(37, 'x');
  EXPECT_TRUE(isAscii(ascii));
  EXPECT_TRUE(isAscii(""));
  for (std::size_t pos = 0; pos < ascii.size(); ++pos) {
    std::string text = ascii;
    text[pos] = '\x80';
    EXPECT_FALSE(isAscii(text)) << pos;
  }
}

TEST(Cp1252Test, Utf8LengthCountsCharacters) {
  // "T\xFCr \x80\x81" is six Windows-1252 bytes and becomes ten UTF-8 bytes (ü two, the euro sign
  // three, 0x81 two), yet it still counts as six characters.
  EXPECT_EQ(utf8Length(toUtf8("T\xFCr \x80\x81")), 6u);
  // Only bytes that are not continuation bytes are counted, so the four-byte sequence after 'a' is
  // one character.
  EXPECT_EQ(utf8Length("a\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace brindlecot
