/*
 * Splits one dta line into fields with a hand-written scanner. splitCsvLine skips blanks and hands
 * each field to the quoted or unquoted scanner. Both scanners report the last character they
 * consumed in marker, and a last field ended by a comma is then followed by one empty field.
 */
#include "readers/csv_split.h"

#include <new>

namespace brindlecot {
namespace {

// Marks that the last field did not end with a comma.
constexpr char kNotComma = '\0';

bool isLineEnd(std::string_view line, std::size_t pos) {
  return pos >= line.size() || line[pos] == '\n' || line[pos] == '\r';
}

// Scans a quoted field whose opening quote stands at `pos`; returns the
// position after it.
std::size_t scanQuoted(std::string_view line, std::size_t pos, std::string* field, char* marker) {
  ++pos;
  while (!isLineEnd(line, pos)) {
    char c = line[pos];
    if (c != '"') {
      field->push_back(c);
      *marker = c;
      ++pos;
      continue;
    }
    if (pos + 1 < line.size() && line[pos + 1] == '"') {
      field->push_back('"');
      pos += 2;
      continue;
    }
    ++pos;  // the closing quote
    if (pos < line.size() && line[pos] == ',') ++pos;
    break;
  }
  return pos;
}

// Scans an unquoted field that begins at `pos`; returns the position after
// its ending comma.
std::size_t scanUnquoted(std::string_view line, std::size_t pos, std::string* field, char* marker) {
  while (true) {
    if (isLineEnd(line, pos)) {
      *marker = kNotComma;
      return pos;
    }
    char c = line[pos++];
    *marker = c;
    if (c == ',') return pos;
    field->push_back(c);
  }
}

}  // namespace

bool splitCsvLine(std::string_view line, std::vector<std::string>* fields) {
  fields->clear();
  line = line.substr(0, line.find('\0'));
  try {
    char marker = kNotComma;
    std::size_t pos = 0;
    while (true) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      if (isLineEnd(line, pos)) break;
      std::string field;
      // A comma at this point is an empty field: "a,,b" gives "a", "", "b".
      if (line[pos] == ',') {
        marker = kNotComma;
        ++pos;
      } else if (line[pos] == '"') {
        pos = scanQuoted(line, pos, &field, &marker);
      } else {
        pos = scanUnquoted(line, pos, &field, &marker);
      }
      fields->push_back(std::move(field));
    }
    // For "a,b," the second scan ends on its comma, so a third, empty field follows: "a", "b", "".
    if (marker == ',') fields->emplace_back();
  } catch (const std::bad_alloc&) {
    // A memory failure part way through leaves no partial list: fields is emptied and false is
    // returned.
    fields->clear();
    return false;
  }
  return true;
}

}  // namespace brindlecot
