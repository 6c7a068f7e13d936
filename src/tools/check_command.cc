// The administration command's dry run of an import (run_commands.h): which
// database the configuration chooses, the terminal's master data, and every
// record of the source read and completed as the import would, nothing stored.
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "SQLHlp/db_session.h"
#include "SQLHlp/status.h"
#include "driver/run_driver.h"
#include "platform/platform.h"
#include "readers/reader.h"
#include "run/run_stats.h"
#include "base/text_util.h"
#include "tools/display_text.h"
#include "tools/run_commands.h"

namespace brindlecot {
namespace {

// What a status code means, in a few words.
std::string_view codeMeaning(int code) {
  // Maps each known status code to a short meaning for the report lines.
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
    // Every date and time code shares one meaning.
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
  // The 255 codes just below kSqliteFailureBase, from base-255 to base-1, count as the embedded
  // database's own failures.
  if (code < Status::kSqliteFailureBase && code > Status::kSqliteFailureBase - 256) {
    return "a failure the embedded database reported";
  }
  return "a database error";
}

// "-942 (a table is missing)", with the database's own message when there is one.
std::string failure(int code, std::string_view message = {}) {
  // The code with its meaning, plus the database's message when one is given, passed through
  // displayText.
  std::string text = strprintf("%d (%s)", code, std::string(codeMeaning(code)).c_str());
  if (!message.empty()) text += ": " + displayText(message);
  return text;
}

// Prints one line per record event: "record N: ...". A record's failed
// lookups are shown once per code.
class CheckReport : public RunObserver {
 public:
  // Writes to out_, which the caller owns.
  explicit CheckReport(std::FILE* out) : out_(out) {}

  void onRecord(const RecordEvent& event) override {
    // insert returns false for a code already seen in this record, so a repeated lookup failure
    // prints nothing.
    if (event.kind == RecordEvent::Kind::kLookupFailed && !lookupCodes_.insert(event.code).second) return;
    // records_ counts only records whose outcome has been printed, so events before an outcome
    // carry the number of the next record.
    const std::string line = strprintf("record %lld: ", static_cast<long long>(records_ + 1)) +
                             describe(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    // Only an outcome event closes a record: the count moves on, and the set of lookup codes
    // starts empty for the next record.
    if (!event.isOutcome()) return;
    ++records_;
    lookupCodes_.clear();
    // A canteen booking with a nonzero code was refused by the canteen store; checkCommand uses
    // this count to decide its exit status.
    if (event.kind == RecordEvent::Kind::kCanteen && event.code != 0) ++canteenRefused_;
  }

  std::int64_t canteenRefused() const { return canteenRefused_; }

 private:
  static std::string describe(const RecordEvent& e) {
    const std::string id = "ID " + displayText(e.label) + ": ";
    switch (e.kind) {
      case RecordEvent::Kind::kStored: return id + "would be stored";
      case RecordEvent::Kind::kDuplicate: return id + "duplicate, stored already";
      // A malformed record shows its label without the "ID" prefix.
      case RecordEvent::Kind::kMalformed: return "malformed, skipped: " + displayText(e.label);
      case RecordEvent::Kind::kFailed: return id + "would fail with " + failure(e.code);
      case RecordEvent::Kind::kCanteen:
        return id + (e.code == 0 ? std::string("canteen booking, handed to the canteen store")
                                 : "canteen booking, refused by the canteen store with " +
                                       std::to_string(e.code));
      case RecordEvent::Kind::kBookingTypeNotFound:
        return id + "booking type not found (stored as \"???\")";
      case RecordEvent::Kind::kCostCentreNotFound: return id + "cost centre not found";
      case RecordEvent::Kind::kLookupFailed:
        return "a master-data lookup failed with " + failure(e.code) +
               ": the value it looks up stays empty";
    }
    // Reached only for a kind the switch does not name.
    return id;
  }

  std::FILE* out_;
  long long records_ = 0;
  std::int64_t canteenRefused_ = 0;
  // Codes of the failed lookups already printed for the current record.
  std::set<int> lookupCodes_;  // of the record being reported
};

// "database: ..." : the database the import would use, and why.
void reportDatabase(const ProductPaths& paths, std::FILE* out) {
  // Makes the same choice of database that the import itself makes, given the same configuration
  // and default path.
  const ConnectTarget target = chooseDatabase(paths.config, paths.defaultDatabase);
  const char* kind = target.kind == ConnectTarget::Kind::kSqlite ? "the embedded database"
                                                                 : "the PostgreSQL server";
  std::fprintf(out, "database: %s %s (%s)\n", kind, displayText(target.location).c_str(),
               displayText(target.reason).c_str());
}

// The terminal's row of the master data, as "client licence status keytable".
constexpr char kSelectTerminal[] =
    "select coalesce(cast(TrmMnd as varchar(12)), '-') || ' ' || coalesce(cast(TrmLiz as "
    "varchar(12)), '-') || ' ' || coalesce(cast(TrmSta as varchar(12)), '-') || ' ' || "
    "coalesce(cast(TrmTas as varchar(12)), '-') from VQSYSTEM.VQS1140TRM where TrmNam=:b1";

// "terminal ...": whether the terminal is in the master data, with its
// client and licence. Says nothing when the database cannot be reached:
// the run that follows reports that.
void reportTerminal(const ProductPaths& paths, const std::string& terminal, std::FILE* out) {
  std::unique_ptr<Session> session;
  // Returns without a line when the connect fails; the dry run that follows reports that failure.
  if (!dbConnect(paths.config, paths.defaultDatabase, &session).ok()) return;
  std::unique_ptr<Statement> select;
  std::vector<std::optional<std::string>> rows;
  const BindValue name[] = {BindValue::Text(terminal)};
  // Each step runs only when the one before succeeded, so status keeps the first failure.
  Status status = session->begin();
  if (status.ok()) status = session->prepare(kSelectTerminal, &select);
  if (status.ok()) status = select->selectAll(name, &rows);
  const std::string shown = "terminal " + displayText(terminal) + ": ";
  if (!status.ok()) {
    std::fprintf(out, "%scannot be looked up in the master data (VQS1140TRM): %s\n", shown.c_str(),
                 failure(status.sqlcode(), status.detail()).c_str());
  } else if (rows.empty()) {
    std::fprintf(out,
                 "%snot in the master data (VQS1140TRM): no cost centre or booking type of it "
                 "can be found\n",
                 shown.c_str());
  } else if (rows.size() > 1) {
    // More than one row makes the import's lookups fail with kTooManyRows, so that code is shown.
    std::fprintf(out, "%sentered %zu times in the master data (VQS1140TRM): its lookups fail with %s\n",
                 shown.c_str(), rows.size(), failure(Status::kTooManyRows).c_str());
  } else {
    // Every field falls back to "-". A buffer of 16 bytes holds the at most 15 characters that
    // each %15s reads.
    char client[16] = "-", licence[16] = "-", state[16] = "-", keys[16] = "-";
    // The query joins the four values with spaces and writes "-" for a null, so sscanf can split
    // them again.
    std::sscanf(rows[0].value_or("").c_str(), "%15s %15s %15s %15s", client, licence, state, keys);
    const std::string stateText(state);
    std::fprintf(out, "%sin the master data: client %s, licence %s, key table %s, status %s%s\n",
                 shown.c_str(), client, licence, keys, state,
                 stateText == "4" || stateText == "8" ? " (its keys are out of use)" : "");
  }
}

// Why a fixed-length file gives no records, in words; empty when it gives
// whole records (or is empty, or not of a fixed-length type).
std::string recordLengthProblem(const std::string& source, const std::string& typeArgument) {
  std::string code = typeArgument;
  // The type is found by the first three letters of the argument, upper-cased, so "dta" finds DTA.
  const SourceType* type = findSourceType(strToUpper(code).substr(0, 3));
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(source, ec);
  // Gives no message for an unknown type, a type without fixed-length records, a file whose size
  // cannot be read, or an empty file.
  if (type == nullptr || type->recordLength == 0 || ec || size == 0) return {};
  std::string name(type->code);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (size < type->recordLength) {
    return strprintf("the file has %ju bytes, less than one %zu-byte %s record: the import reads "
                     "nothing and ends with 0",
                     size, type->recordLength, name.c_str());
  }
  // With a record length of 100, for example, a 250-byte file is not whole and is 50 bytes over.
  if (size % type->recordLength != 0) {
    return strprintf("the file's %ju bytes are not a whole number of %zu-byte %s records (%ju "
                     "over): the import reads nothing and ends with 255",
                     size, type->recordLength, name.c_str(), size % type->recordLength);
  }
  return {};
}

// Why the run stopped before its records, when it did; empty otherwise.
std::string stopReason(const RunStats& stats, int result, std::span<const std::string> args) {
  // The run ends that stop before any record each have their own sentence.
  switch (stats.end) {
    case RunEnd::kConnectFailed:
      return "the database connection failed with " + failure(result, stats.failureMessage);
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
  // Goes on only for a normal end that read nothing; the length of the file is then the first
  // explanation tried.
  if (stats.end != RunEnd::kNormal || stats.read != 0) return {};
  std::string problem = recordLengthProblem(args[1], args[2]);
  // With no length problem and a nonzero result, the reader is named as the cause.
  if (problem.empty() && result != 0) problem = "the reader refused the file with " + failure(result);
  return problem;
}

}  // namespace

int checkCommand(std::span<const std::string> args, const ProductPaths& paths, std::FILE* out) {
  // args includes "check" itself, so four entries mean the source, the type and the terminal.
  if (args.size() != 4) {
    std::fputs("usage: brindlecot-admin check <Quelle> <Typ> <Terminal>\n", stderr);
    return 2;
  }
  reportDatabase(paths, out);
  // The terminal name is converted to Windows-1252, as the import converts it, so the lookup
  // matches the same row.
  reportTerminal(paths, platform::argumentToWindows1252(args[3]), out);
  // Flushed so the header lines are written out before the run begins.
  std::fflush(out);

  CheckReport report(out);
  // The statistics pass every record event to the report, which prints it as it comes.
  RunStats stats(&report);
  RunEnvironment env;
  env.paths = paths;
  env.console = nullptr;
  env.stats = &stats;
  // A dry run: records are read and completed against the database, but nothing is kept.
  env.dryRun = true;
  // subspan(1) drops "check", so the import gets the source, the type and the terminal.
  const int result = runImport(args.subspan(1), env);

  const std::string reason = stopReason(stats, result, args);
  if (!reason.empty()) std::fprintf(out, "stopped: %s\n", reason.c_str());
  // A file of blanks only is noted on its own line, not as a stop reason.
  if (stats.end == RunEnd::kBlanksOnly) std::fputs("the source file holds only blanks\n", out);
  std::fprintf(out,
               "summary: %lld records read: %lld would be stored, %lld duplicates, %lld malformed, "
               "%lld canteen, %lld failed; booking type not found %lld, cost centre not found %lld, "
               "lookup failed %lld\n",
               static_cast<long long>(stats.read), static_cast<long long>(stats.stored),
               static_cast<long long>(stats.duplicates), static_cast<long long>(stats.malformed),
               static_cast<long long>(stats.canteen), static_cast<long long>(stats.failed),
               static_cast<long long>(stats.bookingTypeNotFound),
               static_cast<long long>(stats.costCentreNotFound),
               static_cast<long long>(stats.lookupFailures));
  std::fputs("nothing was stored (rolled back); the run log was not written\n", out);
  // 0 only when the import would store every record whole: a record that
  // would lack master data is stored, but not as it should be.
  const bool complete = stats.malformed == 0 && stats.failed == 0 && report.canteenRefused() == 0 &&
                        stats.bookingTypeNotFound == 0 && stats.costCentreNotFound == 0 &&
                        stats.lookupFailures == 0;
  // 0 needs a run that did not stop early and a complete set of records; anything else gives 1.
  return reason.empty() && complete ? 0 : 1;
}

}  // namespace brindlecot
