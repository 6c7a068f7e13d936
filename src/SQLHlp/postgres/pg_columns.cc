/*
 * Checks bound values against a column's type as the catalogue gives it, and encodes them in the
 * server's binary wire form. checkValue applies the NULL, width, integer-range and NUL-byte rules.
 * appendField writes one length-prefixed field, fails only when a text does not read as an integer
 * or a timestamp, and checks nothing else. Its fields serve both COPY rows, framed by
 * appendCopyHeader and appendCopyTrailer, and paramsOf. paramsOf runs checkValue and then
 * appendField per value, and turns the result into libpq's parameter arrays.
 */
#include "SQLHlp/postgres/pg_columns.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "util/cp1252.h"

namespace brindlecot {
namespace {

constexpr int kVarHeaderSize = 4;  // typmod of varchar(n) and char(n): n + 4
constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // 11 bytes with its NUL
constexpr long long kMicrosPerSecond = 1000000;
constexpr long long kSecondsPerDay = 86400;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Any other width, 8 or the 0 of a non-integer column, accepts every long long.
bool fitsInteger(long long value, int bytes) {
  if (bytes == 2) return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
  if (bytes == 4) return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  return true;
}

// 2, 4 or 8 for an integer type, else 0.
int integerBytesOf(PgOid type) {
  switch (type) {
    case pgtype::kInt2: return 2;
    case pgtype::kInt4: return 4;
    case pgtype::kInt8: return 8;
  }
  return 0;
}

// An integer text as the server reads it (blanks around, an optional sign,
// digits) into `number`, which must fit into `bytes` bytes.
Status integerOf(std::string_view text, int bytes, long long* number) {
  text = trimBlanks(text);
  // std::from_chars takes a leading '-' but not '+', so a '+' is dropped first: ' +42 ' reads as
  // 42.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *number);
  // An empty text, or one with trailing characters such as '1x', is invalid. from_chars consumes
  // all the digits even when they overflow, so '99999999999999999999' reaches the next check with
  // ec set and reads as out of range.
  if (text.empty() || end != text.data() + text.size()) return Status(Status::kInvalidNumber, "invalid number");
  if (ec != std::errc() || !fitsInteger(*number, bytes)) return Status(Status::kValueTooPrecise, "integer out of range");
  return Status::OK();
}

Status checkText(const PgColumn& column, std::string_view text) {
  // A text ends at its first NUL.
  if (text.find('\0') != std::string_view::npos) {
    return Status(Status::kServerBadCharacter, "a NUL byte in a text");
  }
  // A text has at most as many characters as bytes: only a long one is counted.
  if (column.maxChars >= 0 && text.size() > static_cast<std::size_t>(column.maxChars) &&
      utf8Length(text) > static_cast<std::size_t>(column.maxChars)) {
    return Status(Status::kValueTooLarge,
                  "value too large for column (maximum " + std::to_string(column.maxChars) + ")");
  }
  // Only an integer column checks the text as a number; a timestamp's form is checked when it is
  // encoded.
  const int bytes = integerBytesOf(column.type);
  long long number = 0;
  return bytes == 0 ? Status::OK() : integerOf(text, bytes, &number);
}

void appendBigEndian(std::uint64_t value, int bytes, std::string* out) {
  // Most significant byte first: for bytes 2 the shifts are 8 and 0, so -2 cast to uint64 yields
  // FF FE.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

void appendLength(std::int32_t length, std::string* out) {
  appendBigEndian(static_cast<std::uint32_t>(length), 4, out);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Months count from March, so a leap day ends the shifted year, and January and February belong
  // to the year before.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The offset makes 1970-01-01 give 0; 2000-01-01 gives 10957.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned* value) {
  std::string_view part = text.substr(at, count);
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *value);
  // Near the end of `text`, substr yields fewer than `count` characters, and from_chars into
  // unsigned takes no sign, so only exactly `count` digits pass.
  return part.size() == count && ec == std::errc() && end == part.data() + part.size();
}

// 'YYYY-MM-DD HH:MM:SS' as microseconds since 2000-01-01 00:00:00.
std::optional<long long> timestampMicros(std::string_view iso) {
  unsigned year, month, day, hour, minute, second;
  if (iso.size() != 19 || iso[4] != '-' || iso[7] != '-' || iso[10] != ' ' || iso[13] != ':' ||
      iso[16] != ':' || !digits(iso, 0, 4, &year) || !digits(iso, 5, 2, &month) || !digits(iso, 8, 2, &day) ||
      !digits(iso, 11, 2, &hour) || !digits(iso, 14, 2, &minute) || !digits(iso, 17, 2, &second)) {
    return std::nullopt;
  }
  const long long days = daysFromCivil(year, month, day) - daysFromCivil(2000, 1, 1);
  // 2000-01-02 00:00:01 is 1 day and 1 s, which is 86401 s or 86401000000 µs; a time before 2000
  // comes out negative.
  return (days * kSecondsPerDay + hour * 3600LL + minute * 60LL + second) * kMicrosPerSecond;
}

}  // namespace

PgColumn columnOf(bool notNull, PgOid type, int typmod) {
  PgColumn column;
  column.notNull = notNull;
  column.type = type;
  // A typmod of -1 means no width and leaves maxChars at -1; varchar(50) comes with typmod 54.
  if ((type == pgtype::kVarchar || type == pgtype::kBpchar) && typmod >= kVarHeaderSize) {
    column.maxChars = typmod - kVarHeaderSize;
  }
  return column;
}

Status checkValue(const PgColumn& column, const BindValue& value) {
  switch (value.kind) {
    case BindValue::Kind::kNull:
      if (column.notNull) return Status(Status::kNullIntoNotNull, "NULL into a NOT NULL column");
      return Status::OK();
    case BindValue::Kind::kInteger:
      if (!fitsInteger(value.integer, integerBytesOf(column.type))) {
        return Status(Status::kValueTooPrecise, "integer out of range");
      }
      // An integer's sign and digits are ASCII, one byte per character, so 1234 has four and is
      // too wide for varchar(3).
      if (column.maxChars >= 0 && std::to_string(value.integer).size() > static_cast<std::size_t>(column.maxChars)) {
        return Status(Status::kValueTooLarge, "value too large for column");
      }
      return Status::OK();
    case BindValue::Kind::kText:
      break;
  }
  return checkText(column, value.text);
}

bool hasBinaryForm(const PgColumn& column) {
  switch (column.type) {
    case pgtype::kVarchar: case pgtype::kText: case pgtype::kBpchar: case pgtype::kTimestamp:
    case pgtype::kInt2: case pgtype::kInt4: case pgtype::kInt8:
      return true;
  }
  return false;
}

bool appendField(const PgColumn& column, const BindValue& value, std::string* out) {
  if (value.kind == BindValue::Kind::kNull) {
    // A NULL is the length -1 with no bytes, whatever the column type.
    appendLength(-1, out);
    return true;
  }
  if (const int bytes = integerBytesOf(column.type); bytes > 0) {
    long long number = value.integer;
    // The text is parsed before anything is appended, so a refused text leaves `out` unchanged.
    if (value.kind == BindValue::Kind::kText && !integerOf(value.text, bytes, &number).ok()) return false;
    appendLength(bytes, out);
    appendBigEndian(static_cast<std::uint64_t>(number), bytes, out);
    return true;
  }
  // integerText keeps the digits alive for the view; a text value is viewed in place.
  const std::string integerText = value.kind == BindValue::Kind::kInteger ? std::to_string(value.integer) : "";
  const std::string_view text = value.kind == BindValue::Kind::kInteger ? integerText : value.text;
  if (column.type == pgtype::kTimestamp) {
    std::optional<long long> micros = timestampMicros(text);
    if (!micros) return false;
    appendLength(8, out);
    appendBigEndian(static_cast<std::uint64_t>(*micros), 8, out);
    return true;
  }
  // Every other type, binary or not, gets the text's bytes unchanged after their length.
  appendLength(static_cast<std::int32_t>(text.size()), out);
  out->append(text);
  return true;
}

void appendCopyHeader(std::string* out) {
  // sizeof counts the terminating NUL, 11 bytes; with the two zero words the header is 19 bytes.
  out->append(kSignature, sizeof kSignature);  // the signature ends in a NUL byte
  appendLength(0, out);                        // flags
  appendLength(0, out);                        // header extension
}

// A field count of -1 in two bytes ends the data.
void appendCopyTrailer(std::string* out) { appendBigEndian(0xFFFF, 2, out); }

// Each value is followed by a NUL, which ends a text and is no part of a
// binary form (its length comes first).
Status paramsOf(std::span<const PgColumn> columns, std::span<const BindValue> values, PgParams* out) {
  if (values.size() != columns.size()) return Status(Status::kInternalFailure, "wrong number of bind values");
  out->bytes.clear();
  out->lengths.clear();
  out->formats.clear();
  for (std::size_t i = 0; i < values.size(); ++i) {
    Status checked = checkValue(columns[i], values[i]);
    if (!checked.ok()) return checked;
    // The 4 skips the length that appendField writes first, so `start` is where the value's own
    // bytes begin; for a NULL no bytes follow, and its length here is 0.
    const std::size_t start = out->bytes.size() + 4;
    // A value that passed checkValue but does not parse, such as a malformed timestamp, is
    // reported as an invalid number.
    if (!appendField(columns[i], values[i], &out->bytes)) return Status(Status::kInvalidNumber);
    out->lengths.push_back(static_cast<int>(out->bytes.size() - start));
    out->formats.push_back(hasBinaryForm(columns[i]) ? 1 : 0);
    out->bytes.push_back('\0');
  }
  // Pointers are taken only after every append, because a growing `bytes` may move its buffer;
  // they stay valid until `bytes` changes again.
  out->values.clear();
  // Each field takes 4 length bytes, its value and a NUL, so the next value starts lengths[i] + 5
  // bytes on. For an int4 followed by 'ab', the values sit at offsets 4 and 13.
  for (std::size_t i = 0, at = 4; i < values.size(); at += static_cast<std::size_t>(out->lengths[i]) + 5, ++i) {
    out->values.push_back(values[i].kind == BindValue::Kind::kNull ? nullptr : out->bytes.data() + at);
  }
  return Status::OK();
}

}  // namespace brindlecot
