// The run record: one line of JSON per import run, appended to a file beside
// the run log (rotated like it past RunLog::kRotationLimit bytes), so that
// operators and their tools can see what each run did without reading the
// run log's German text.
//
// A line is one flat JSON object:
//   {"start":"2026-12-13T04:05:06+01:00","end":"...","duration_ms":12,
//    "source":"x.dta","type":"dta","terminal":"T01","backend":"sqlite",
//    "read":3,"stored":2,"duplicates":1,"malformed":0,"canteen":0,
//    "booking_type_not_found":0,"cost_centre_not_found":0,"failed":0,
//    "first_failure":null,"failure_message":"","lookup_failures":0,
//    "first_lookup_failure":null,"exit_status":0}
// Texts are the tool's Windows-1252 text written as characters: printable
// ASCII as it is, every other byte (control characters included) as \uXXXX
// of its character, so a line is plain ASCII, any JSON reader gets the
// right characters ("T\u00FCr"), and reading it gives back exactly the
// bytes it was made of. "backend" is "sqlite" or "postgres", empty when the
// run never got to connect.
#ifndef BRINDLECOT_RUN_RUN_RECORD_H_
#define BRINDLECOT_RUN_RUN_RECORD_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecot {

struct RunRecord {
  std::string start, end;  // local time, ISO 8601 with the offset from UTC
  std::int64_t durationMs = 0;
  std::string source, type, terminal, backend;
  std::int64_t read = 0, stored = 0, duplicates = 0, malformed = 0, canteen = 0,
               bookingTypeNotFound = 0, costCentreNotFound = 0, failed = 0;
  std::optional<int> firstFailure;  // the first failing insert's, connect's or commit's code
  std::string failureMessage;       // the database's own message of a failed connect or commit
  std::int64_t lookupFailures = 0;  // records whose master-data lookup failed with an error
  std::optional<int> firstLookupFailure;
  int exitStatus = 0;
};

// The record as one line of JSON, without its line end.
std::string formatRunRecord(const RunRecord& record);

// Reads a line that formatRunRecord wrote (keys it does not know are
// skipped); false when the line is not such an object.
bool parseRunRecord(std::string_view line, RunRecord* record);

// `time` as local time in ISO 8601 with the offset: 2026-12-13T04:05:06+01:00.
std::string isoLocalTime(std::chrono::system_clock::time_point time);

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_RECORD_H_
