// Status of one database operation, in the one language that the import tool,
// its run log and its exit codes speak: the Oracle sqlcode. 0 is success,
// 1403 a single-row query that found no row, -1 a violated unique key, and
// every other negative value a failure named by its (negated) Oracle error
// number. Every backend maps its own errors onto these codes, so the callers
// never see which database answered.
//
// This header is the one list of every code the tool can produce. Failures
// that Oracle has no number for get codes from Oracle's range of application
// errors (-20000 to -20999), split so that a code never means two things:
//   -20000           the tool's own fault (a statement given the wrong
//                    number of values)
//   -20101 .. -20355 the embedded database: -20100 minus SQLite's primary
//                    result code (-20101 SQLITE_ERROR, -20119 a constraint
//                    such as a site's trigger)
//   -20500 .. -20502 the server: any other failure the server reported, a
//                    character its encoding cannot hold (or a NUL byte),
//                    the replay spool unusable
//   -20510           the server backend cannot be loaded (its module, or
//                    the client library that module needs, is missing)
//
// A Status may carry a diagnostic text from the backend. The import tool never
// prints it (its log lines show only the code); the administration command does.
#ifndef BRINDLECOT_SQLHLP_STATUS_H_
#define BRINDLECOT_SQLHLP_STATUS_H_

#include <string>
#include <utility>

namespace brindlecot {

class Status {
 public:
  static constexpr int kOk = 0;
  static constexpr int kNoRow = 1403;
  static constexpr int kUniqueViolated = -1;
  static constexpr int kTooManyRows = -1422;

  // The schema and the statements.
  static constexpr int kTableMissing = -942;
  static constexpr int kColumnMissing = -904;
  static constexpr int kSchemaMissing = -1435;
  static constexpr int kInsufficientPrivileges = -1031;

  // Values the database refuses.
  static constexpr int kNullIntoNotNull = -1400;
  static constexpr int kValueTooLarge = -12899;
  static constexpr int kValueTooPrecise = -1438;
  static constexpr int kInvalidNumber = -1722;
  static constexpr int kCheckViolated = -2290;
  static constexpr int kParentKeyMissing = -2291;

  // to_date(text, 'yyyymmddhh24miss')
  static constexpr int kDateNotNumeric = -1858;
  static constexpr int kDateTooShort = -1840;
  static constexpr int kDateTooLong = -1830;
  static constexpr int kYearZero = -1841;
  static constexpr int kBadMonth = -1843;
  static constexpr int kBadDay = -1847;
  static constexpr int kBadHour = -1850;
  static constexpr int kBadMinute = -1851;
  static constexpr int kBadSecond = -1852;

  // The connect.
  static constexpr int kUnknownDatabase = -12154;
  static constexpr int kNoListener = -12541;
  static constexpr int kLoginDenied = -1017;
  static constexpr int kConnectTimeout = -12170;
  static constexpr int kNoFreeConnection = -12516;
  static constexpr int kHostUnreachable = -12543;
  static constexpr int kStartingOrStopping = -1033;
  static constexpr int kReadOnlyDatabase = -16000;  // database open for read-only access

  // The run's transaction and the database around it.
  static constexpr int kTransactionLost = -2091;  // every statement after the transaction ended
  static constexpr int kConnectionLost = -3113;   // end-of-file on communication channel
  static constexpr int kDeadlock = -60;
  static constexpr int kCannotSerialize = -8177;
  static constexpr int kResourceBusy = -54;
  static constexpr int kOutOfSpace = -1653;
  static constexpr int kCancelled = -1013;

  // Without an Oracle counterpart (see the ranges above).
  static constexpr int kInternalFailure = -20000;
  static constexpr int kSqliteFailureBase = -20100;
  static constexpr int kServerFailure = -20500;
  static constexpr int kServerBadCharacter = -20501;
  static constexpr int kServerSpoolFailure = -20502;
  static constexpr int kServerBackendMissing = -20510;

  Status() = default;
  explicit Status(int sqlcode, std::string detail = {})
      : code_(sqlcode), detail_(std::move(detail)) {}

  static Status OK() { return Status(); }
  static Status NoRow() { return Status(kNoRow); }

  bool ok() const { return code_ == kOk; }
  bool isNoRow() const { return code_ == kNoRow; }
  bool isDuplicate() const { return code_ == kUniqueViolated; }
  int sqlcode() const { return code_; }
  const std::string& detail() const { return detail_; }

  // "sqlcode N: detail", for the administration command's messages.
  std::string toString() const;

 private:
  int code_ = kOk;
  std::string detail_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_STATUS_H_
