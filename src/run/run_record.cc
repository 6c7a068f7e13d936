#include "run/run_record.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "base/text_util.h"
#include "util/cp1252.h"

namespace brindlecot {
namespace {

// A text of Windows-1252 bytes as a JSON string of its characters: printable
// ASCII as it is, every other byte as \uXXXX of its character (0xFC is
// \u00FC, 0x80 the euro sign \u20AC).
void appendString(std::string* out, std::string_view text) {
  *out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Quote and backslash are tested before the range check because both are printable, so they
    // would otherwise be copied without their escaping backslash.
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      *out += strprintf("\\u%04X", static_cast<unsigned>(windows1252Character(byte)));
    } else {
      *out += c;
    }
  }
  *out += '"';
}

// A field of a record under its key, for writing and reading alike: a text,
// a count, or a code that may be missing (null).
struct Field {
  // In each table entry exactly one of text, count and code is set, and the writer and reader
  // choose their branch by which one is non-null.
  std::string_view key;
  std::string* text = nullptr;
  std::int64_t* count = nullptr;
  std::optional<int>* code = nullptr;
};

// The pointers point into r and are valid only while r lives. The brace position picks the member:
// {"read", nullptr, &r.read} sets count, and a second nullptr sets code. The order here is the
// order of keys in the written line.
std::vector<Field> fieldsOf(RunRecord& r) {
  return {{"start", &r.start},
          {"end", &r.end},
          {"duration_ms", nullptr, &r.durationMs},
          {"source", &r.source},
          {"type", &r.type},
          {"terminal", &r.terminal},
          {"backend", &r.backend},
          {"read", nullptr, &r.read},
          {"stored", nullptr, &r.stored},
          {"duplicates", nullptr, &r.duplicates},
          {"malformed", nullptr, &r.malformed},
          {"canteen", nullptr, &r.canteen},
          {"booking_type_not_found", nullptr, &r.bookingTypeNotFound},
          {"cost_centre_not_found", nullptr, &r.costCentreNotFound},
          {"failed", nullptr, &r.failed},
          {"first_failure", nullptr, nullptr, &r.firstFailure},
          {"failure_message", &r.failureMessage},
          {"lookup_failures", nullptr, &r.lookupFailures},
          {"first_lookup_failure", nullptr, nullptr, &r.firstLookupFailure}};
}

// Linear search; nullptr for a key outside the table, which parseRunRecord then skips or treats as
// exit_status.
const Field* findField(const std::vector<Field>& fields, std::string_view key) {
  for (const Field& field : fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// A reader of the one JSON form formatRunRecord writes.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Advances only on a match, so a caller can test for one character and then try another at the
  // same place.
  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atEnd() const { return pos_ == text_.size(); }

  // Returns false without moving when the next character is not a quote, which lets parseRunRecord
  // try an integer there instead.
  bool string(std::string* out) {
    out->clear();
    if (!consume('"')) return false;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        *out += c;
        continue;
      }
      // A backslash as the last character of the input fails the string.
      if (pos_ >= text_.size()) return false;
      c = text_[pos_++];
      if (c == 'u') {
        // Exactly four hex digits are required: strtol must stop right after them. "00FC" gives
        // 252 and the byte 0xFC, while "01G1" stops at 'G' and fails.
        if (pos_ + 4 > text_.size()) return false;
        const std::string hex(text_.substr(pos_, 4));
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 4) return false;
        *out += windows1252ByteOf(static_cast<char32_t>(value));
        pos_ += 4;
      } else if (c == '"' || c == '\\' || c == '/') {
        *out += c;
      } else {
        return false;
      }
    }
    // An unterminated string ends the loop at the end of the input, and this consume then fails.
    return consume('"');
  }

  // An integer, or null (`*isNull`, and `*out` 0); false when it is neither.
  bool integer(std::int64_t* out, bool* isNull) {
    *out = 0;
    *isNull = text_.substr(pos_).starts_with("null");
    if (*isNull) {
      pos_ += 4;
      return true;
    }
    std::size_t start = pos_;
    consume('-');
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == start || text_[pos_ - 1] == '-') return false;
    *out = std::strtoll(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr, 10);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// A copy, because fieldsOf takes a non-const record; the fields are only read here.
std::string formatRunRecord(const RunRecord& record) {
  RunRecord copy = record;
  std::string out = "{";
  auto key = [&out](std::string_view name) {
    // Puts a comma before every key but the first, since out is just "{" until the first key is
    // added.
    if (out.size() > 1) out += ',';
    appendString(&out, name);
    out += ':';
  };
  for (const Field& field : fieldsOf(copy)) {
    key(field.key);
    if (field.text != nullptr) {
      appendString(&out, *field.text);
    } else if (field.count != nullptr) {
      out += std::to_string(*field.count);
    } else {
      // An empty code is written as JSON null.
      out += *field.code ? std::to_string(**field.code) : "null";
    }
  }
  key("exit_status");
  out += std::to_string(record.exitStatus);
  return out + "}";
}

// The record is reset first, so keys missing from the line keep their defaults; an older line
// without lookup counts reads them as 0 and none.
bool parseRunRecord(std::string_view line, RunRecord* record) {
  *record = RunRecord();
  // The fields point into *record, so parsing writes straight into it.
  const std::vector<Field> fields = fieldsOf(*record);
  Parser parser(line);
  if (!parser.consume('{')) return false;
  std::string key, text;
  std::int64_t number = 0;
  bool isNull = false;
  bool first = true;
  // Loops until the closing brace, so "{}" yields a default record.
  while (!parser.consume('}')) {
    // A comma is required between entries. With a trailing comma, as in {"read":1,}, the key read
    // fails on '}'.
    if (!first && !parser.consume(',')) return false;
    first = false;
    if (!parser.string(&key) || !parser.consume(':')) return false;
    const Field* field = findField(fields, key);
    // A text field must hold a string; a number there fails the whole line.
    if (field != nullptr && field->text != nullptr) {
      if (!parser.string(field->text)) return false;
    } else if (parser.string(&text)) {
      continue;  // a text this reader does not know
    } else if (!parser.integer(&number, &isNull)) {
      return false;
    } else if (field != nullptr && field->count != nullptr) {
      *field->count = number;
    } else if (field != nullptr && field->code != nullptr) {
      // A null leaves the optional empty; a number is narrowed to int.
      if (!isNull) *field->code = static_cast<int>(number);
    } else if (key == "exit_status") {
      record->exitStatus = static_cast<int>(number);
    }
  }
  // Text after the closing brace, as in {"read":1} x, makes the line fail.
  return parser.atEnd();
}

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const std::tm local = platform::localTime(seconds);
  const int offset = platform::utcOffsetSeconds(seconds);
  // The sign is split from the size: an offset of -12600 s gives 210 minutes and is written as
  // "-03:30". Seconds beyond whole minutes are dropped.
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return strprintf("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace brindlecot
