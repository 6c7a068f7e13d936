// Small text helpers of the run control.
//
// trimRight and strToUpper keep the product's exact rules: only blanks and
// tabs are trimmed, only the ASCII letters a to z are upper-cased, whatever
// the locale. leadingInt reads a leading decimal number the way the product
// always has (leading white space, an optional sign, digits up to the first
// other character, 0 when there are none), without overflowing.
// strprintf composes a printf-style line into a string of the size it needs.
#ifndef BRINDLECOT_BASE_TEXT_UTIL_H_
#define BRINDLECOT_BASE_TEXT_UTIL_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace brindlecot {

// Strips trailing spaces and tabs in place; returns `text`.
std::string& trimRight(std::string& text);

// Upper-cases the ASCII letters in place; returns `text`.
std::string& strToUpper(std::string& text);

// The leading decimal number of `text`; saturates at the int range.
int leadingInt(std::string_view text);

// printf into a string of exactly the needed size.
std::string strprintf(const char* format, ...) BRINDLECOT_PRINTF_FORMAT(1, 2);

}  // namespace brindlecot

#endif  // BRINDLECOT_BASE_TEXT_UTIL_H_
