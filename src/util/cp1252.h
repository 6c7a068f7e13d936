// Windows-1252 text and UTF-8 text, converted both ways.
//
// The tool's own text is Windows-1252 bytes; databases hold Unicode. Every
// one of the 256 bytes has a character: the 27 of 0x80..0x9F that
// Windows-1252 defines are their Unicode characters (0x80 is U+20AC, the euro
// sign), and the five it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) are
// carried as the control characters U+0081, U+008D, U+008F, U+0090, U+009D,
// so that every byte survives the round trip. On the way back a character
// that Windows-1252 cannot hold, and every malformed piece of UTF-8, becomes
// one '?'.
//
// The conversions write into a caller's string, which keeps its capacity
// from one value to the next; ASCII text goes through unchanged.
#ifndef BRINDLECOT_UTIL_CP1252_H_
#define BRINDLECOT_UTIL_CP1252_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlecot {

// The character (Unicode code point) of one Windows-1252 byte.
char32_t windows1252Character(unsigned char byte);

// The Windows-1252 byte of the character `c`, or '?' when it has none.
char windows1252ByteOf(char32_t c);

// True when every byte of `text` is below 0x80: the same text in both forms.
bool isAscii(std::string_view text);

// Replaces `*out` with the UTF-8 form of the Windows-1252 text `text`.
void windows1252ToUtf8(std::string_view text, std::string* out);

// Replaces `*out` with the Windows-1252 form of the UTF-8 text `text`.
void utf8ToWindows1252(std::string_view text, std::string* out);

// True when `text` is well-formed UTF-8 (no overlong form, no surrogate,
// nothing beyond U+10FFFF).
bool isValidUtf8(std::string_view text);

// The number of characters of the well-formed UTF-8 text `text`.
std::size_t utf8Length(std::string_view text);

}  // namespace brindlecot

#endif  // BRINDLECOT_UTIL_CP1252_H_
