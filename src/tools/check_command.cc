#include <string_view>

#include "SQLHlp/status.h"
#include "driver/run_driver.h"
#include "run/run_stats.h"
#include "run/text_util.h"
#include "tools/run_commands.h"

namespace brindlecot {
namespace {

// What a status code means, in a few words.
std::string_view codeMeaning(int code) {
  switch (code) {
    case Status::kUniqueViolated: return "the booking is stored already";
    case Status::kTooManyRows: return "more than one row where one was expected";
    case Status::kTableMissing: return "a table is missing";
    case Status::kColumnMissing: return "a column is missing";
    case Status::kSchemaMissing: return "the schema is missing";
    case Status::kInsufficientPrivileges: return "the login lacks a privilege";
    case Status::kNullIntoNotNull: return "a required value is missing";
    case Status::kValueTooLarge: return "a value is too long for its column";
    case Status::kValueTooPrecise: return "a number is too large for its column";
    case Status::kInvalidNumber: return "a value is not a number";
    case Status::kCheckViolated: return "a check of the table refuses the row";
    case Status::kParentKeyMissing: return "a row it refers to is missing";
    case Status::kDateNotNumeric:
    case Status::kDateTooShort:
    case Status::kDateTooLong:
    case Status::kYearZero:
    case Status::kBadMonth:
    case Status::kBadDay:
    case Status::kBadHour:
    case Status::kBadMinute:
    case Status::kBadSecond: return "the date or time is not valid";
    case Status::kUnknownDatabase: return "the database is not found";
    case Status::kNoListener: return "no database server answers";
    case Status::kLoginDenied: return "the login is refused";
    case Status::kConnectTimeout: return "the connect timed out";
    case Status::kNoFreeConnection: return "the server takes no more connections";
    case Status::kHostUnreachable: return "the server cannot be reached";
    case Status::kStartingOrStopping: return "the server is starting or stopping";
    case Status::kTransactionLost: return "the run's transaction was lost";
    case Status::kConnectionLost: return "the connection was lost";
    case Status::kDeadlock: return "a deadlock with another run";
    case Status::kCannotSerialize: return "a conflict with another run";
    case Status::kResourceBusy: return "the database is busy";
    case Status::kOutOfSpace: return "the database is out of space";
    case Status::kCancelled: return "the statement was cancelled";
    case Status::kInternalFailure: return "a fault of the tool itself";
    case Status::kServerFailure: return "a failure the server reported";
    case Status::kServerBadCharacter: return "a byte the server has no character for";
    case Status::kServerSpoolFailure: return "the replay spool failed";
    default: break;
  }
  if (code < Status::kSqliteFailureBase && code > Status::kSqliteFailureBase - 256) {
    return "a failure the embedded database reported";
  }
  return "a database error";
}

std::string failure(int code) {
  return strprintf("%d (%s)", code, std::string(codeMeaning(code)).c_str());
}

// Prints one line per record event: "record N: ...".
class CheckReport : public RunObserver {
 public:
  explicit CheckReport(std::FILE* out) : out_(out) {}

  void onRecord(const RecordEvent& event) override {
    const std::string line = strprintf("record %lld: ", static_cast<long long>(records_ + 1)) +
                             describe(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);  // a malformed record whole, NUL bytes too
    if (event.isOutcome()) ++records_;
  }

 private:
  static std::string describe(const RecordEvent& e) {
    const std::string id = "ID " + e.label + ": ";
    switch (e.kind) {
      case RecordEvent::Kind::kStored: return id + "would be stored";
      case RecordEvent::Kind::kDuplicate: return id + "duplicate, stored already";
      case RecordEvent::Kind::kMalformed: return "malformed, skipped: " + e.label;
      case RecordEvent::Kind::kFailed: return id + "would fail with " + failure(e.code);
      case RecordEvent::Kind::kCanteen:
        return id + (e.code == 0 ? std::string("canteen booking, handed to the canteen store")
                                 : "canteen booking, refused by the canteen store with " +
                                       std::to_string(e.code));
      case RecordEvent::Kind::kBookingTypeNotFound:
        return id + "booking type not found (stored as \"???\")";
      case RecordEvent::Kind::kCostCentreNotFound: return id + "cost centre not found";
    }
    return id;
  }

  std::FILE* out_;
  long long records_ = 0;
};

// Why the run stopped before its records, when it did; empty otherwise.
std::string stopReason(const RunStats& stats, int result) {
  switch (stats.end) {
    case RunEnd::kConnectFailed:
      return "the database connection failed with " + failure(result);
    case RunEnd::kSourceNotOpened:
      return "the source file cannot be opened (missing, unreadable, or not a regular file)";
    case RunEnd::kInvalidTerminal:
      return "the terminal name is invalid (empty, 50 characters or more, a control character, or /D)";
    case RunEnd::kUnknownType:
      return "the source type is unknown (known: dta, 40p, 50p, 62p)";
    case RunEnd::kBlanksOnly:
    case RunEnd::kNormal:
    case RunEnd::kParameterError:
    case RunEnd::kCommitFailed:
      break;
  }
  if (stats.end == RunEnd::kNormal && result != 0 && stats.failed == 0) {
    return strprintf("the reader refused the file with %d (a fixed-length file whose size is "
                     "not a whole number of records)",
                     result);
  }
  return {};
}

}  // namespace

int checkCommand(std::span<const std::string> args, const ProductPaths& paths, std::FILE* out) {
  if (args.size() != 4) {
    std::fputs("usage: brindlecot-admin check <Quelle> <Typ> <Terminal>\n", stderr);
    return 2;
  }
  CheckReport report(out);
  RunStats stats(&report);
  RunEnvironment env;
  env.paths = paths;
  env.console = nullptr;
  env.stats = &stats;
  env.dryRun = true;
  const int result = runImport(args.subspan(1), env);

  const std::string reason = stopReason(stats, result);
  if (!reason.empty()) std::fprintf(out, "stopped: %s\n", reason.c_str());
  if (stats.end == RunEnd::kBlanksOnly) std::fputs("the source file holds only blanks\n", out);
  std::fprintf(out,
               "summary: %lld records read: %lld would be stored, %lld duplicates, %lld malformed, "
               "%lld canteen, %lld failed; booking type not found %lld, cost centre not found %lld\n",
               static_cast<long long>(stats.read), static_cast<long long>(stats.stored),
               static_cast<long long>(stats.duplicates), static_cast<long long>(stats.malformed),
               static_cast<long long>(stats.canteen), static_cast<long long>(stats.failed),
               static_cast<long long>(stats.bookingTypeNotFound),
               static_cast<long long>(stats.costCentreNotFound));
  std::fputs("nothing was stored (rolled back); the run log was not written\n", out);
  const bool allStored = stats.stored + stats.duplicates == stats.read;
  return reason.empty() && allStored ? 0 : 1;
}

}  // namespace brindlecot
