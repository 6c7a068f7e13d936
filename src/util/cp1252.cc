#include "util/cp1252.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace brindlecot {
namespace {

// The characters of the bytes 0x80..0x9F; the five undefined bytes keep
// their own value as a code point.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// The UTF-8 bytes of the bytes 0x80..0xFF, two or three each.
struct Encoded {
  char bytes[3];
  std::uint8_t length;
};

constexpr Encoded encode(char32_t c) {
  if (c < 0x800) {
    return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
  }
  return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))},
          3};
}

constexpr std::array<Encoded, 128> kUtf8OfHighBytes = [] {
  std::array<Encoded, 128> table{};
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t c = byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
    table[byte - 0x80] = encode(c);
  }
  return table;
}();


// One character decoded at the start of `text`: its code point, and how many
// bytes it took. A malformed piece takes the bytes up to the first one that
// cannot continue it (at least one) and is not `valid`.
struct Decoded {
  char32_t character = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decodeFirst(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  int continuations = 0;
  char32_t character = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    character = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    character = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {};
  }
  std::size_t length = 1;
  for (int i = 0; i < continuations; ++i, ++length) {
    if (length >= text.size()) return {0, length, false};
    const auto next = static_cast<unsigned char>(text[length]);
    if (next < low || next > high) return {0, length, false};
    character = (character << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {character, length, true};
}

}  // namespace

char32_t windows1252Character(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
}

char windows1252ByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool isAscii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

void windows1252ToUtf8(std::string_view text, std::string* out) {
  out->clear();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out->push_back(c);
      continue;
    }
    const Encoded& encoded = kUtf8OfHighBytes[byte - 0x80];
    out->append(encoded.bytes, encoded.length);
  }
}

void utf8ToWindows1252(std::string_view text, std::string* out) {
  out->clear();
  while (!text.empty()) {
    const Decoded decoded = decodeFirst(text);
    out->push_back(decoded.valid ? windows1252ByteOf(decoded.character) : '?');
    text.remove_prefix(decoded.length);
  }
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded decoded = decodeFirst(text);
    if (!decoded.valid) return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t characters = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

}  // namespace brindlecot
