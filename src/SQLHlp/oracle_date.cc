/*
 * Checks a booking time against the mask yyyymmddhh24miss and rewrites it as ISO text. toDate
 * reads the elements in kMask order, each one of fixed width. inRange checks each value as soon as
 * it is read, so a bad month fails before a short text is noticed.
 */
#include "SQLHlp/oracle_date.h"

#include <array>

namespace brindlecot {
namespace {

struct Element {
  int width;
  int badCode;  // code for a value out of range
};

// The order of these entries is the order of the text, and inRange's index cases follow it.
constexpr std::array<Element, 6> kMask = {{
    {4, Status::kYearZero},
    {2, Status::kBadMonth},
    {2, Status::kBadDay},
    {2, Status::kBadHour},
    {2, Status::kBadMinute},
    {2, Status::kBadSecond},
}};

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

bool inRange(std::size_t index, const std::array<int, 6>& v) {
  int value = v[index];
  switch (index) {
    case 0: return value != 0;
    case 1: return value >= 1 && value <= 12;
    // The day is checked against the year and month already accepted: 2023-02 allows 28 days and
    // 2024-02 allows 29.
    case 2: return value >= 1 && value <= daysInMonth(v[0], v[1]);
    // No lower bound is needed, since a value built from digits is never negative.
    case 3: return value <= 23;
    default: return value <= 59;
  }
}

}  // namespace

Status toDate(std::string_view text, std::string* iso) {
  std::array<int, 6> values{};
  std::size_t pos = 0;
  for (std::size_t e = 0; e < kMask.size(); ++e) {
    if (pos == text.size()) return Status(Status::kDateTooShort);
    int value = 0;
    for (int i = 0; i < kMask[e].width; ++i, ++pos) {
      if (pos == text.size()) return Status(Status::kDateTooShort);
      char c = text[pos];
      if (c < '0' || c > '9') return Status(Status::kDateNotNumeric);
      value = value * 10 + (c - '0');
    }
    values[e] = value;
    if (!inRange(e, values)) return Status(kMask[e].badCode);
  }
  // Reading all six elements takes 14 characters, so anything after them makes the text too long.
  if (pos != text.size()) return Status(Status::kDateTooLong);

  // The fixed offsets hold because the text now has exactly 14 digits.
  iso->assign(text.substr(0, 4));
  iso->append("-").append(text.substr(4, 2)).append("-").append(text.substr(6, 2));
  iso->append(" ").append(text.substr(8, 2)).append(":").append(text.substr(10, 2));
  iso->append(":").append(text.substr(12, 2));
  return Status::OK();
}

}  // namespace brindlecot
