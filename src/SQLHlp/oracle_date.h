// Oracle's to_date(text, 'yyyymmddhh24miss'), checked the same way for every
// backend so that a bad booking time fails with the same code everywhere.
//
// The text is read element by element (year 4 digits, then month, day, hour,
// minute, second, 2 digits each): a non-digit where a digit is due gives
// -1858, a text that ends before the mask -1840, a text longer than the mask
// -1830; a year 0000 -1841, a month outside 01-12 -1843, a day that its
// month does not have (Gregorian leap years) -1847, an hour outside 00-23
// -1850, a minute or second outside 00-59 -1851 / -1852. On success the
// value is delivered as ISO text 'YYYY-MM-DD HH:MM:SS'.
#ifndef BRINDLECOT_SQLHLP_ORACLE_DATE_H_
#define BRINDLECOT_SQLHLP_ORACLE_DATE_H_

#include <string>
#include <string_view>

#include "SQLHlp/status.h"

namespace brindlecot {

Status toDate(std::string_view text, std::string* iso);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_ORACLE_DATE_H_
