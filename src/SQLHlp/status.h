// Status of one database operation, in the one language that the import tool,
// its run log and its exit codes speak: the Oracle sqlcode. 0 is success,
// 1403 a single-row query that found no row, -1 a violated unique key, and
// every other negative value a failure named by its (negated) Oracle error
// number. Every backend maps its own errors onto these codes, so the callers
// never see which database answered.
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
  static constexpr int kTableMissing = -942;
  static constexpr int kColumnMissing = -904;
  static constexpr int kNullIntoNotNull = -1400;
  static constexpr int kValueTooLarge = -12899;
  static constexpr int kSchemaMissing = -1435;
  static constexpr int kUnknownDatabase = -12154;
  static constexpr int kNoListener = -12541;
  static constexpr int kLoginDenied = -1017;
  static constexpr int kNotConnected = -3114;
  static constexpr int kOutOfSpace = -1653;
  static constexpr int kResourceBusy = -54;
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
  // Base of the codes for backend failures that have no Oracle counterpart:
  // kOtherFailure minus the backend's own error number (Oracle's range of
  // application errors, never -1).
  static constexpr int kOtherFailure = -20000;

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
