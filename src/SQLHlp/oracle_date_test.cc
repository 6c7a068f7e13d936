/*
 * Runs toDate over a table of texts and checks each one's sqlcode, with 0 for success, and on
 * success its ISO text. The cases cover the leap-year rules, each element's range, and texts that
 * end early, run long or hold a non-digit. They also check the order of the checks, where a bad
 * element fails before the length is judged.
 */
#include "SQLHlp/oracle_date.h"

#include <gtest/gtest.h>

namespace brindlecot {
namespace {

TEST(OracleDateTest, ChecksLikeToDateWithTheBookingMask) {
  const struct {
    const char* text;
    int code;
    const char* iso;
  } cases[] = {
      {"20231224073015", 0, "2023-12-24 07:30:15"},
      {"20240229000000", 0, "2024-02-29 00:00:00"},  // leap year
      {"20000229235959", 0, "2000-02-29 23:59:59"},  // divisible by 400
      {"19000229000000", Status::kBadDay, ""},       // divisible by 100 only
      {"20230229000000", Status::kBadDay, ""},
      {"20230431000000", Status::kBadDay, ""},
      {"20230100000000", Status::kBadDay, ""},
      {"00001224073015", Status::kYearZero, ""},
      {"20231324073015", Status::kBadMonth, ""},
      {"20230024073015", Status::kBadMonth, ""},
      {"20231224253015", Status::kBadHour, ""},
      {"20231224076015", Status::kBadMinute, ""},
      {"20231224073060", Status::kBadSecond, ""},
      {"2023122407301", Status::kDateTooShort, ""},
      {"20231224", Status::kDateTooShort, ""},
      {"202312240730151", Status::kDateTooLong, ""},
      {"20231224000000xx", Status::kDateTooLong, ""},
      {"2023-12-24 07:3", Status::kDateNotNumeric, ""},
      {"20231224 73015", Status::kDateNotNumeric, ""},
      {"2O231224073015", Status::kDateNotNumeric, ""},
      {"20231324", Status::kBadMonth, ""},  // a bad month shows before the end
  };
  for (const auto& c : cases) {
    std::string iso;
    Status status = toDate(c.text, &iso);
    // Streaming the text names the failing case in the failure message.
    EXPECT_EQ(status.sqlcode(), c.code) << c.text;
    // The ISO text is compared only on success, so failing cases leave their expected text empty.
    if (status.ok()) {
      EXPECT_EQ(iso, c.iso);
    }
  }
}

}  // namespace
}  // namespace brindlecot
