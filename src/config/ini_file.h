// Reads one entry of the configuration file.
//
// The file is text read in text mode (CR LF counts as LF, Ctrl-Z ends the
// data) and made of consecutive line pairs: lines 1 and 2, 3 and 4, and so on;
// an unpaired last line is ignored. The first line of a pair is read with room
// for kIniFirstLineChars characters (line feed included), the second with room
// for kIniSecondLineChars; the rest of a longer line is read as the next line
// and so shifts the pairing of all later lines.
//
// With s1 and s2 the positions of the first and second ';' of a line (as
// findNthChar gives them) and lf that of the second line's line feed:
//   section  first line,  from s1 + 1, length s2 - s1 - 1
//   number   second line, from 0,      length s1
//   key      second line, from s1 + 1, length s2 - s1 - 1
//   value    second line, from s2 + 1, length 0 if s1 is -1, else lf - s2 - 1
// each taken with copySubstring (length 0: to the end of the line, its line
// feed included; negative length: the field stays empty). Two adjacent ';'
// therefore give a field that is the rest of the line, not an empty one. The
// number text is read as a leading decimal integer (saturating at the int
// range, 0 without digits); a second line without any ';' has the number 0.
// Fields are kept whole whatever their length.
//
// A pair matches a request when its section equals the requested section, OR
// its key equals the requested key, OR its number equals the requested
// number (exact byte comparison). The first matching pair in file order wins;
// its value is deciphered with kConfigCipherKey. The import asks with an empty
// section and the number 0, so every pair in front of a wanted entry needs a
// non-empty section and a number other than 0.
#ifndef BRINDLECOT_CONFIG_INI_FILE_H_
#define BRINDLECOT_CONFIG_INI_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlecot {

inline constexpr std::size_t kIniFirstLineChars = 199;
inline constexpr std::size_t kIniSecondLineChars = 399;

struct IniEntry {
  int32_t number = 0;
  std::string section;
  std::string key;
  std::string value;  // once matched by readIniValue: the clear text
};

// Looks up the first pair of the file at `path` that matches. Returns the
// matching entry with its value deciphered; an empty entry (number 0, empty
// texts) when the file cannot be opened or no pair matches. A matching pair
// whose second line has no line feed has an empty value.
IniEntry readIniValue(std::string_view section, std::string_view key, int32_t number,
                      const std::string& path);

// The fields of one pair of lines as they stand in the file (value still
// enciphered).
IniEntry splitIniPair(std::string_view firstLine, std::string_view secondLine);

// The position of the n-th `ch` in `text` (n counted from 1; an n below 1
// counts as 1); the position of the last `ch` when there are fewer than n;
// -1 when there is none.
int32_t findNthChar(std::string_view text, char ch, int32_t n);

// Sets `*destination` to `length` characters of `text` from `start` on; a
// length of 0 means to the end of `text`. A negative length or start leaves
// `*destination` as it was. Characters beyond the end of `text` are not
// copied.
void copySubstring(std::string_view text, int32_t start, int32_t length,
                   std::string* destination);

}  // namespace brindlecot

#endif  // BRINDLECOT_CONFIG_INI_FILE_H_
