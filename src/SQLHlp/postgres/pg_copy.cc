/*
 * Encodes rows into the binary COPY stream: a 19-byte header, then per row a 16-bit field count
 * and each field as a 32-bit big-endian length followed by its bytes, then a trailer. The caller
 * appends the header once, then any number of rows, then the trailer, all into one string. A row
 * that fails to encode is removed again, so the string stays a valid stream.
 */
#include "SQLHlp/postgres/pg_copy.h"

#include <charconv>
#include <cstdint>

namespace brindlecot {
namespace {

// The binary COPY signature; sizeof counts its terminating NUL, which the format includes.
constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // 11 bytes with its NUL
constexpr long long kMicrosPerSecond = 1000000;
constexpr long long kSecondsPerDay = 86400;

// Writes the low `bytes` bytes of `value`, most significant first, so a negative number cast to
// uint64 comes out as its two's complement at that width: -2 at 2 bytes gives FF FE.
void appendBigEndian(std::uint64_t value, int bytes, std::string* out) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// A length of -1 becomes FFFFFFFF, the mark for NULL.
void appendLength(std::int32_t length, std::string* out) {
  appendBigEndian(static_cast<std::uint32_t>(length), 4, out);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls last. For 1970-01-01: y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// True only when exactly `count` digits stand at `at`; a text that is too short, a sign or any
// other character fails.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned* value) {
  std::string_view part = text.substr(at, count);
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *value);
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
  // 2000-01-02 00:00:01 is 1 day, so 86401 s or 86401000000 µs; 1999-12-31 23:59:59 is -1 s, which
  // goes as -1000000.
  const long long days = daysFromCivil(year, month, day) - daysFromCivil(2000, 1, 1);
  const long long seconds = days * kSecondsPerDay + hour * 3600LL + minute * 60LL + second;
  return seconds * kMicrosPerSecond;
}

bool appendField(const ParamRule& rule, std::string_view value, std::string* out) {
  if (rule.integerBytes > 0) {
    bool tooLarge = false;
    std::optional<long long> number = parseServerInteger(value, &tooLarge);
    if (!number) return false;
    appendLength(rule.integerBytes, out);
    appendBigEndian(static_cast<std::uint64_t>(*number), rule.integerBytes, out);
    return true;
  }
  if (rule.type == pgtype::kTimestamp) {
    std::optional<long long> micros = timestampMicros(value);
    if (!micros) return false;
    appendLength(8, out);
    appendBigEndian(static_cast<std::uint64_t>(*micros), 8, out);
    return true;
  }
  // Every other column sends its text's bytes unchanged; an empty text has length 0, apart from
  // NULL's -1.
  appendLength(static_cast<std::int32_t>(value.size()), out);
  out->append(value);
  return true;
}

}  // namespace

bool copySupports(const std::vector<ParamRule>& rules) {
  for (const ParamRule& rule : rules) {
    switch (rule.type) {
      case pgtype::kVarchar: case pgtype::kText: case pgtype::kBpchar: case pgtype::kTimestamp:
      case pgtype::kInt2: case pgtype::kInt4: case pgtype::kInt8:
        continue;
    }
    return false;
  }
  // An empty rule list counts as unsupported.
  return !rules.empty();
}

std::string copySql(const InsertSpec& spec, const SqlDialect& dialect) {
  std::string columns;
  for (const InsertSpec::Column& column : spec.columns) {
    if (!columns.empty()) columns += ',';
    columns += column.name;
  }
  return "copy " + dialect.schemaPrefix + spec.table + " (" + columns + ") from stdin (format binary)";
}

void appendCopyHeader(std::string* out) {
  out->append(kSignature, sizeof kSignature);  // the signature ends in a NUL byte
  appendLength(0, out);                        // flags
  appendLength(0, out);                        // header extension
}

bool appendCopyRow(const std::vector<ParamRule>& rules, const PackedValues& values, std::string* out) {
  const std::size_t before = out->size();
  // The field count comes from the values, not the rules; a value with no rule makes the row fail
  // below.
  appendBigEndian(values.size(), 2, out);
  std::size_t i = 0;
  bool ok = true;
  values.forEach([&](std::optional<std::string_view> value) {
    if (!value) {
      appendLength(-1, out);
    } else {
      // Once a field fails, later fields are not encoded, but the walk still runs to the end.
      ok = ok && i < rules.size() && appendField(rules[i], *value, out);
    }
    ++i;
  });
  // Cutting back to the size before the row drops its partial bytes, so earlier rows stay intact.
  if (!ok) out->resize(before);
  return ok;
}

// A field count of -1 ends the data.
void appendCopyTrailer(std::string* out) { appendBigEndian(0xFFFF, 2, out); }

}  // namespace brindlecot
