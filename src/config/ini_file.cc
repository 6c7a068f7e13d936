/*
 * Parses the configuration file as pairs of lines and looks up one entry in it. readIniValue reads
 * each pair with its line rooms and hands both lines to splitIniPair. splitIniPair cuts the fields
 * at the first two ';' with findNthChar and copySubstring. The value of the first pair that
 * matches is deciphered.
 */
#include "config/ini_file.h"

#include <limits>
#include <memory>

#include "config/blowfish.h"
#include "base/input_file.h"
#include "base/text_util.h"

namespace brindlecot {

int32_t findNthChar(std::string_view text, char ch, int32_t n) {
  constexpr auto kMaxPosition = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
  int32_t found = -1;
  int32_t count = 0;
  // The bound on i keeps every position cast to int32_t inside its range.
  for (std::size_t i = 0; i < text.size() && i <= kMaxPosition; ++i) {
    if (text[i] != ch) continue;
    found = static_cast<int32_t>(i);
    if (++count >= n) break;
  }
  return found;
}

void copySubstring(std::string_view text, int32_t start, int32_t length,
                   std::string* destination) {
  if (start < 0 || length < 0) return;
  auto from = static_cast<std::size_t>(start);
  if (from > text.size()) from = text.size();
  // A length of 0 becomes npos, so substr takes everything up to the end of the text.
  std::size_t count = length == 0 ? std::string_view::npos : static_cast<std::size_t>(length);
  destination->assign(text.substr(from, count));
}

IniEntry splitIniPair(std::string_view firstLine, std::string_view secondLine) {
  IniEntry entry;
  int32_t s1 = findNthChar(firstLine, ';', 1);
  int32_t s2 = findNthChar(firstLine, ';', 2);
  copySubstring(firstLine, s1 + 1, s2 - s1 - 1, &entry.section);

  s1 = findNthChar(secondLine, ';', 1);
  s2 = findNthChar(secondLine, ';', 2);
  int32_t lf = findNthChar(secondLine, '\n', 1);
  std::string numberText;
  copySubstring(secondLine, 0, s1, &numberText);
  entry.number = leadingInt(numberText);
  copySubstring(secondLine, s1 + 1, s2 - s1 - 1, &entry.key);
  // For "7;KEY;ABCD\n", s2 is 5 and lf is 10, so the value runs from 6 for 4 characters. Without a
  // line feed, lf is -1, the length is negative and the value stays empty.
  copySubstring(secondLine, s2 + 1, s1 == -1 ? 0 : lf - s2 - 1, &entry.value);
  return entry;
}

IniEntry readIniValue(std::string_view section, std::string_view key, int32_t number,
                      const std::string& path) {
  std::unique_ptr<InputFile> file = InputFile::Open(path, InputFile::Mode::kText);
  if (!file) return {};
  std::string firstLine;
  std::string secondLine;
  for (;;) {
    file->readLine(kIniFirstLineChars, &firstLine);
    if (!file->readLine(kIniSecondLineChars, &secondLine)) return {};
    IniEntry entry = splitIniPair(firstLine, secondLine);
    if (entry.section == section || entry.key == key || entry.number == number) {
      entry.value = decryptValue(entry.value, kConfigCipherKey);
      return entry;
    }
  }
}

}  // namespace brindlecot
