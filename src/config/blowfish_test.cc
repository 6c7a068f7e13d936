/*
 * Checks the cipher against published vectors in its usual byte order, then checks the
 * stored-value functions against the same vectors with each half reversed. Further tests cover
 * round trips, the cut at the first zero byte, digit decoding and partial blocks. fromHex,
 * swapHalves and bigEndian convert between the vectors' hex and the two byte orders, and
 * encipherRaw enciphers clear text with zero bytes, which encryptValue refuses.
 */
#include "config/blowfish.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecot {
namespace {

std::string fromHex(std::string_view hex) {
  std::string bytes;
  // An odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Reverses the four bytes (eight hex digits) of each half of each block.
std::string swapHalves(std::string_view hex) {
  std::string out;
  for (std::size_t half = 0; half + 8 <= hex.size(); half += 8) {
    // Takes the byte pairs of each 8-digit half from last to first, so "01234567" becomes
    // "67452301".
    for (std::size_t i = 8; i > 0; i -= 2) out.append(hex.substr(half + i - 2, 2));
  }
  return out;
}

// With no zero byte, find gives npos and substr keeps the whole text.
std::string cutAtZero(std::string text) { return text.substr(0, text.find('\0')); }

// Enciphers any bytes (zero bytes too) the way stored values are packed.
std::string encipherRaw(std::string_view clear, std::string_view key) {
  Blowfish cipher(key);
  std::string hex;
  char digits[3];
  // Only whole 8-byte blocks are enciphered; nothing is padded.
  for (std::size_t offset = 0; offset + 8 <= clear.size(); offset += 8) {
    uint32_t half[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
      // Byte i goes into half i / 4 at bit 8 * (i % 4), the same packing as loadHalf.
      half[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(clear[offset + i])) << (8 * (i % 4));
    }
    cipher.encipher(half[0], half[1]);
    for (int i = 0; i < 8; ++i) {
      std::snprintf(digits, sizeof digits, "%02X", half[i / 4] >> (8 * (i % 4)) & 0xFF);
      hex += digits;
    }
  }
  return hex;
}

struct Vector {
  const char* key;
  const char* clear;
  const char* cipher;
};

// Published test vectors of the cipher (halves packed most significant byte
// first).
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    // Keys shorter than a word and of odd length, used cyclically.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"},
};

uint32_t bigEndian(std::string_view bytes) {
  uint32_t word = 0;
  // Packs the first four bytes most significant first, the order in which the vectors are
  // published.
  for (char c : bytes.substr(0, 4)) word = word << 8 | static_cast<uint8_t>(c);
  return word;
}

TEST(BlowfishTest, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    Blowfish cipher(fromHex(v.key));
    std::string clear = fromHex(v.clear);
    uint32_t l = bigEndian(clear);
    uint32_t r = bigEndian(clear.substr(4));
    cipher.encipher(l, r);
    char hex[17];
    // Prints both halves most significant digit first, to match the published form.
    std::snprintf(hex, sizeof hex, "%08X%08X", l, r);
    EXPECT_EQ(hex, std::string(v.cipher));
    cipher.decipher(l, r);
    EXPECT_EQ(l, bigEndian(clear));
    EXPECT_EQ(r, bigEndian(clear.substr(4)));
  }
}

// Stored values pack the halves least significant byte first: the vectors
// hold with each half reversed, and not as published.
TEST(BlowfishTest, StoredValuesUseReversedHalves) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    std::string key = fromHex(v.key);
    std::string clear = fromHex(swapHalves(v.clear));
    // Reversed cipher text must decipher to the reversed clear text, cut at its first zero byte.
    EXPECT_EQ(decryptValue(swapHalves(v.cipher), key), cutAtZero(clear));
    // encryptValue refuses zero bytes, so vectors with a zero in the clear text are checked in one
    // direction only.
    if (clear.find('\0') == std::string::npos) {
      EXPECT_EQ(encryptValue(clear, key), swapHalves(v.cipher));
      // Where reversal leaves the cipher text unchanged, the two orders cannot be told apart, so
      // only the other vectors show that the published order fails.
      if (swapHalves(v.cipher) != v.cipher) {
        EXPECT_NE(decryptValue(v.cipher, key), cutAtZero(fromHex(v.clear)));
      }
    }
  }
}

TEST(BlowfishTest, RoundTripsUnderTheConfigurationKey) {
  const std::string clearTexts[] = {
      "",
      "a",
      "scott",
      "1234567",
      "12345678",
      "123456789",
      "tiger;with;semicolons",
      "0123456789abcdef",
      "Passw\xE4rter \x01\x7F\xFF",
      std::string(200, 'x'),
  };
  for (const std::string& clear : clearTexts) {
    SCOPED_TRACE(clear);
    std::string hex = encryptValue(clear, kConfigCipherKey);
    // 0 bytes give 0 characters, 7 or 8 bytes give 16, and 9 bytes give 32.
    EXPECT_EQ(hex.size(), (clear.size() + 7) / 8 * 16);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(decryptValue(hex, kConfigCipherKey), clear);
    if (!clear.empty()) {
      // A key one byte shorter must give a different clear text.
      EXPECT_NE(decryptValue(hex, "VERURE"), clear);
    }
  }
}

TEST(BlowfishTest, ClearTextWithZeroByteIsNotEnciphered) {
  EXPECT_EQ(encryptValue(std::string("ab\0cd", 5), kConfigCipherKey), "");
}

TEST(BlowfishTest, ClearTextEndsAtFirstZeroByte) {
  struct {
    std::string clear;
    std::string expected;
  } cases[] = {
      {std::string("abc\0defghijklmn", 16), "abc"},
      {std::string("abcdefghij\0lmnop", 16), "abcdefghij"},
      {std::string("\0bcdefgh", 8), ""},
      {"0123456789abcdef", "0123456789abcdef"},  // 32 characters, no zero byte
  };
  for (const auto& c : cases) {
    // encipherRaw is needed here because encryptValue would refuse these clear texts.
    std::string hex = encipherRaw(c.clear, kConfigCipherKey);
    EXPECT_EQ(decryptValue(hex, kConfigCipherKey), c.expected);
  }
}

TEST(BlowfishTest, DigitsAreDecodedWithoutCaseFolding) {
  std::string hex = encryptValue("credential", kConfigCipherKey);
  // Without a letter from A to F, the case change below would change nothing.
  ASSERT_NE(hex.find_first_of("ABCDEF"), std::string::npos);

  std::string lower = hex;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
  EXPECT_NE(decryptValue(lower, kConfigCipherKey), "credential");

  // Every other character counts its code minus '0': ':' is worth 10 like 'A'.
  std::string colons = hex;
  // ':' (58) minus 48 is 10, the same value 'A' decodes to, so the clear text survives.
  std::replace(colons.begin(), colons.end(), 'A', ':');
  EXPECT_EQ(decryptValue(colons, kConfigCipherKey), "credential");
}

// Only whole blocks are read; the text is held in a buffer of its exact size so
// that a read past its end shows under the address sanitizer.
TEST(BlowfishTest, PartialLastBlockIsIgnored) {
  std::string whole = encryptValue("0123456789abcdef", kConfigCipherKey);
  for (std::size_t extra : {0, 1, 8, 15}) {
    for (std::size_t blocks : {0, 1, 2}) {
      std::size_t size = blocks * 16 + extra;
      // A heap buffer of exactly the text's size lets the sanitizer catch any read past its end.
      auto buffer = std::make_unique<char[]>(size);
      std::string text = whole.substr(0, blocks * 16) + std::string(extra, 'F');
      std::copy(text.begin(), text.end(), buffer.get());
      SCOPED_TRACE(text);
      // Each whole block gives 8 clear bytes, and the trailing characters add nothing.
      EXPECT_EQ(decryptValue(std::string_view(buffer.get(), size), kConfigCipherKey),
                std::string("0123456789abcdef").substr(0, blocks * 8));
    }
  }
}

}  // namespace
}  // namespace brindlecot
