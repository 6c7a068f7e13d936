// splitCsvLine: the field grammar of the dta format.
//
// The line ends at its first NUL, LF or CR. Blanks (spaces only) before a
// field are skipped. A field in double quotes is taken literally up to its
// closing quote, a doubled quote standing for one quote character; a comma
// right after the closing quote is consumed, anything else is left to the
// next field. An unquoted field runs up to the next comma, trailing blanks
// kept. An unquoted field ended by a comma, with only blanks after it, is
// followed by one more, empty field. A line without any field gives an empty
// list.
#ifndef BRINDLECOT_READERS_CSV_SPLIT_H_
#define BRINDLECOT_READERS_CSV_SPLIT_H_

#include <string>
#include <string_view>
#include <vector>

namespace brindlecot {

// Splits `line` into `fields` (cleared first). False when memory for the
// fields could not be obtained; `fields` is then empty.
bool splitCsvLine(std::string_view line, std::vector<std::string>* fields);

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_CSV_SPLIT_H_
