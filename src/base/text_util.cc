/*
 * Byte-wise text helpers that depend on no locale. leadingInt accumulates in a long long clamped
 * at INT_MAX + 1, so that both ends of the int range can be reached.
 */
#include "base/text_util.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace brindlecot {

std::string& trimRight(std::string& text) {
  std::size_t end = text.find_last_not_of(" \t");
  // npos means the text is empty or all blanks, so everything is erased.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string& strToUpper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

int leadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping inside the loop keeps long digit runs from overflowing, and INT_MAX + 1 survives
    // negation as INT_MIN: "-99999999999" gives -2147483648, while "99999999999999" is cut to
    // 2147483647 below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This first call, on a copy of the list, only measures the text, because a va_list cannot be
  // walked twice.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // A zero length or a formatting error (a negative length) gives the empty string.
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    // size() + 1 leaves room for the NUL that vsnprintf writes into the string's terminator slot.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace brindlecot
