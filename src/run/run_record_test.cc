/*
 * Checks that formatRunRecord writes exactly the expected line and that parseRunRecord gives every
 * byte back. It also checks that lines that are not a record are refused while unknown keys are
 * skipped, and that isoLocalTime shows the right offset under several POSIX time zones.
 */
#include "run/run_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace brindlecot {
namespace {

// Every field gets a value other than its default, and the texts hold bytes that need escaping, so
// each branch of the writer is used.
RunRecord sample() {
  RunRecord r;
  r.start = "2026-12-13T04:05:06+01:00";
  r.end = "2026-12-13T04:05:07+01:00";
  r.durationMs = 1234;
  r.source = "C:\\daten\\T\xFCr\\\"x\".dta";  // backslashes, a quote, the byte 0xFC
  r.type = "dta";
  r.terminal = std::string("T\x81\x80\t\x01", 5);
  r.backend = "sqlite";
  r.read = 7;
  r.stored = 3;
  r.duplicates = 1;
  r.malformed = 1;
  r.canteen = 1;
  r.bookingTypeNotFound = 2;
  r.costCentreNotFound = 4;
  r.failed = 1;
  r.firstFailure = -1850;
  r.failureMessage = "server says \x84no\x93";
  r.lookupFailures = 2;
  r.firstLookupFailure = -942;
  r.exitStatus = 255;
  return r;
}

// The formatted lines cover every field; texts and codes are also compared directly, so that a
// wrong byte or a missing value shows clearly in the failure message.
void expectSame(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(formatRunRecord(a), formatRunRecord(b));
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.terminal, b.terminal);
  EXPECT_EQ(a.firstFailure, b.firstFailure);
  EXPECT_EQ(a.failureMessage, b.failureMessage);
  EXPECT_EQ(a.firstLookupFailure, b.firstLookupFailure);
}

// Texts are written as their characters: 0xFC is \u00FC, 0x80 the euro
// sign \u20AC, an undefined byte (0x81) its own code point.
TEST(RunRecordTest, ALineIsPlainAsciiJsonOfCharactersAndGivesBackEveryByte) {
  const RunRecord r = sample();
  const std::string line = formatRunRecord(r);
  EXPECT_EQ(line,
            "{\"start\":\"2026-12-13T04:05:06+01:00\",\"end\":\"2026-12-13T04:05:07+01:00\","
            "\"duration_ms\":1234,\"source\":\"C:\\\\daten\\\\T\\u00FCr\\\\\\\"x\\\".dta\","
            "\"type\":\"dta\",\"terminal\":\"T\\u0081\\u20AC\\u0009\\u0001\",\"backend\":\"sqlite\","
            "\"read\":7,\"stored\":3,\"duplicates\":1,\"malformed\":1,\"canteen\":1,"
            "\"booking_type_not_found\":2,\"cost_centre_not_found\":4,\"failed\":1,"
            "\"first_failure\":-1850,\"failure_message\":\"server says \\u201Eno\\u201C\","
            "\"lookup_failures\":2,\"first_lookup_failure\":-942,\"exit_status\":255}");
  RunRecord back;
  ASSERT_TRUE(parseRunRecord(line, &back));
  expectSame(back, r);

  // All defaults except the exit status, so both codes are written as null and must read back as
  // absent.
  RunRecord early;  // a run that ended before it knew much
  early.exitStatus = 98;
  ASSERT_TRUE(parseRunRecord(formatRunRecord(early), &back));
  expectSame(back, early);
  EXPECT_FALSE(back.firstFailure.has_value());

  // A character that Windows-1252 has no byte for (written by another tool)
  // reads as '?'; a record of before the lookup counts reads with none.
  ASSERT_TRUE(parseRunRecord("{\"terminal\":\"a\\u01FFb\\u00e4\",\"exit_status\":0}", &back));
  EXPECT_EQ(back.terminal, "a?b\xE4");
  EXPECT_EQ(back.lookupFailures, 0);
  EXPECT_FALSE(back.firstLookupFailure.has_value());
}

TEST(RunRecordTest, WhatIsNoRecordIsRefusedAndUnknownKeysAreSkipped) {
  RunRecord r;
  // In order: empty, unclosed, an array, a missing value, a trailing comma, trailing text, a bad
  // hex digit, an unterminated string, a lone minus.
  for (std::string_view bad : {"", "{", "[]", "{\"read\":}", "{\"read\":1,}", "{\"read\":1} x",
                               "{\"source\":\"a\\u01G1\"}", "{\"source\":\"a}", "{\"read\":-}"}) {
    EXPECT_FALSE(parseRunRecord(bad, &r)) << bad;
  }
  // Unknown keys with text or number values are passed over, and the known keys around them are
  // still read.
  ASSERT_TRUE(parseRunRecord("{\"later\":\"x\",\"read\":5,\"also_later\":9,\"exit_status\":1}", &r));
  EXPECT_EQ(r.read, 5);
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(RunRecordTest, LocalTimeCarriesItsOffset) {
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime here takes no POSIX TZ rules";
#else
  // The old TZ is kept so that the zone can be restored at the end for the tests that follow.
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz != nullptr ? oldTz : "";
  // The cases cover UTC, CET in summer (+02:00 in July) and a half-hour offset west of UTC; in
  // POSIX TZ, "NST3:30" means 3:30 behind UTC, so noon UTC is 08:30.
  const auto time = std::chrono::system_clock::from_time_t(1782907200);  // 2026-07-01 12:00:00 UTC
  const struct {
    const char* tz;
    std::string text;
  } cases[] = {
      {"UTC0", "2026-07-01T12:00:00+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01T14:00:00+02:00"},
      {"NST3:30", "2026-07-01T08:30:00-03:30"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(isoLocalTime(time), c.text) << c.tz;
  }
  if (oldTz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
#endif
}

}  // namespace
}  // namespace brindlecot
