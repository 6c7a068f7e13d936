/*
 * Checks one bound value against a column's rule before it is sent. columnRule turns the
 * catalogue's not-null flag, type OID and typmod into a ParamRule, and checkValue applies that
 * rule by the value's kind. NULLs and integers are judged in place. Texts go to checkText, which
 * refuses a NUL byte, counts characters only when the byte length already exceeds the width, and
 * reads the text as parseServerInteger does when the column is an integer.
 */
#include "SQLHlp/postgres/pg_value_rules.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "util/cp1252.h"

namespace brindlecot {
namespace {

constexpr int kVarHeaderSize = 4;  // typmod of varchar(n) and char(n): n + 4

// The same six characters that C's isspace accepts in the C locale, without depending on the
// locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An all-blank text comes back empty, which parseServerInteger then refuses as no number.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Any other byte count, 8 or the 0 of a non-integer rule, accepts every long long, since a long
// long already holds 64 bits.
bool fitsInteger(long long value, int bytes) {
  if (bytes == 2) return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
  if (bytes == 4) return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  return true;
}

}  // namespace

// `tooLarge` is cleared first, so the caller may read it after any return.
std::optional<long long> parseServerInteger(std::string_view text, bool* tooLarge) {
  *tooLarge = false;
  text = trimBlanks(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On invalid_argument from_chars leaves `end` at the start, so "" and "1x" return here with
  // `tooLarge` false. Only a full run of digits too long for 64 bits reaches the out-of-range test
  // with `end` at the text's end.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    *tooLarge = true;
    return std::nullopt;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

namespace {

// The checks run as NUL, then width, then number, so a text that breaks several rules reports the
// first of them.
Status checkText(const ParamRule& rule, std::string_view text) {
  // A text parameter ends at its first NUL.
  if (text.find('\0') != std::string_view::npos) {
    return Status(Status::kServerBadCharacter, "a NUL byte in a text");
  }
  // A text has at most as many characters as bytes: only a long one is counted.
  if (rule.maxChars >= 0 && text.size() > static_cast<std::size_t>(rule.maxChars) &&
      utf8Length(text) > static_cast<std::size_t>(rule.maxChars)) {
    return Status(Status::kValueTooLarge,
                  "value too large for column (maximum " + std::to_string(rule.maxChars) + ")");
  }
  // A non-integer column takes any text that passed the width check.
  if (rule.integerBytes == 0) return Status::OK();
  bool tooLarge = false;
  std::optional<long long> number = parseServerInteger(text, &tooLarge);
  // "1x" is no number at all. A text beyond 64 bits falls to the next test and is reported as out
  // of range, like "2147483648" under an int4 rule.
  if (!number && !tooLarge) return Status(Status::kInvalidNumber, "invalid number");
  if (!number || !fitsInteger(*number, rule.integerBytes)) {
    return Status(Status::kValueTooPrecise, "integer out of range");
  }
  return Status::OK();
}

}  // namespace

// Text, varchar, timestamp and every other OID give 0, which turns the integer checks off.
int integerBytesOf(PgOid type) {
  switch (type) {
    case pgtype::kInt2: return 2;
    case pgtype::kInt4: return 4;
    case pgtype::kInt8: return 8;
  }
  return 0;
}

// maxChars stays -1, meaning no limit, unless a varchar or bpchar column has a typmod of at least
// 4. An unsized varchar with typmod -1 therefore keeps no limit.
ParamRule columnRule(bool notNull, PgOid type, int typmod) {
  ParamRule rule;
  rule.notNull = notNull;
  rule.type = type;
  rule.integerBytes = integerBytesOf(type);
  if ((type == pgtype::kVarchar || type == pgtype::kBpchar) && typmod >= kVarHeaderSize) {
    // varchar(50) arrives with typmod 54, which gives 50.
    rule.maxChars = typmod - kVarHeaderSize;
  }
  return rule;
}

Status checkValue(const ParamRule& rule, const BindValue& value) {
  switch (value.kind) {
    case BindValue::Kind::kNull:
      // NULL is refused only under a NOT NULL rule; width and integer checks never apply to it.
      if (rule.notNull) return Status(Status::kNullIntoNotNull, "NULL into a NOT NULL column");
      return Status::OK();
    case BindValue::Kind::kInteger:
      // 32768 under an int2 rule fails here; an 8-byte or non-integer rule accepts every value.
      if (!fitsInteger(value.integer, rule.integerBytes)) {
        return Status(Status::kValueTooPrecise, "integer out of range");
      }
      // An integer bound to a sized text column is measured by its decimal text, sign included:
      // 1234 has four characters and fails varchar(3).
      if (rule.maxChars >= 0 && std::to_string(value.integer).size() > static_cast<std::size_t>(rule.maxChars)) {
        return Status(Status::kValueTooLarge, "value too large for column");
      }
      return Status::OK();
    case BindValue::Kind::kText:
      break;
  }
  return checkText(rule, value.text);
}

}  // namespace brindlecot
