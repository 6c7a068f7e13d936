#include "driver/run_driver.h"

#include <chrono>
#include <memory>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
#include "SQLHlp/db_session.h"
#include "platform/platform.h"
#include "readers/reader.h"
#include "run/content_check.h"
#include "base/input_file.h"
#include "run/run_log.h"
#include "run/run_output.h"
#include "run/run_record.h"
#include "run/run_stats.h"
#include "base/text_util.h"
#include "util/cp1252.h"

namespace brindlecot {
namespace {

constexpr std::size_t kMaxTerminalName = 49;

void printBanner(RunOutput& out) {
  out.print("\n");
  out.print("******************************************************\n");
  out.print("** Projekt     : VELQUARIN                          **\n");
  out.print("** Tool        : Brindlecot                         **\n");
  out.print("** Beschreibung:  Kopieren der 'Bewegungsdaten.dta' **\n");
  out.print("**                 in die Datenbank                 **\n");
  out.print("**                                                  **\n");
  out.print("******************************************************\n");
  out.print("\n");
}

void printUsage(RunOutput& out) {
  out.print("Befehlsformat: \n");
  out.print("Brindlecot.exe  <Quelle> <Typ> <Terminal> [Debugmode] ");
  out.print("\n");
  out.print("  Typ  : Art der Quelldatei\n");
  for (const SourceType& type : sourceTypes()) out.print(type.usageLine);
  out.print("  Terminal  : Name des Quellterminals \n ");
  out.print("  Debugmode : /D : Ausgabe von Statusmeldungen im DOS-Fenster \n");
  out.print("\n");
  out.print("Beispiel:\n");
  out.print("Brindlecot  Bewegungsdaten.dta dta BDE6251 /D  \n");
}

// The database's own message of a failure, as Windows-1252 text on one line
// (the databases answer in UTF-8; line breaks and tabs become blanks).
std::string failureMessage(const Status& status) {
  std::string text = status.detail();
  if (isValidUtf8(text)) utf8ToWindows1252(status.detail(), &text);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (text.ends_with(' ')) text.pop_back();
  return text;
}

// A session that could not be opened or begun ends the run with its code.
int connectFailed(const Status& status, RunOutput& out, RunStats& stats) {
  out.print(strprintf("Datenbankverbindung fehlgeschlagen, Fehler: %d\n", status.sqlcode()));
  out.log(strprintf("dbConnect-Fehler: %d", status.sqlcode()));
  stats.end = RunEnd::kConnectFailed;
  stats.firstFailure = status.sqlcode();
  stats.failureMessage = failureMessage(status);
  return status.sqlcode();
}

// A terminal name is logged and stored: it must be text of one line. Empty,
// longer than kMaxTerminalName, holding a control character (below 0x20, or
// 0x7F), or the debug switch (the terminal left out) is no name.
bool validTerminalName(std::string_view name) {
  if (name.empty() || name.size() > kMaxTerminalName || name == "/D" || name == "/d") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Runs the reader of `type` on `file`. Without a type nothing is read: an
// empty file keeps the content-check result (1), a file with content ends as
// a parameter error, so that no caller takes an unread file for imported.
int readSource(const SourceType* type, const std::string& typeCode, InputFile& file,
               Session& session, std::string_view terminalName, int contentResult,
               RunEnvironment& env, RunOutput& out) {
  if (type == nullptr) {
    out.log(strprintf("\nunbekannter Dateityp : %s", typeCode.c_str()));
    out.print("\nunbekannter Dateityp!!");
    return contentResult == kEmpty ? contentResult : kExitParameterError;
  }
  std::unique_ptr<BookingStore> store = BookingStore::Open(session);
  EmptyCanteenStore emptyCanteen;
  CanteenStore& canteen = env.canteen != nullptr ? *env.canteen : emptyCanteen;
  BookingReports reports(*store, out);
  ReaderContext context{*store, canteen, reports, terminalName};
  return type->read(file, context);
}

// The run sequence; `stats` learns each record's outcome and where the run
// ended, `backend` the database chosen.
int runSequence(std::span<const std::string> args, RunEnvironment& env, RunStats& stats,
                std::string* backend) {
  RunLog runLog;
  RunOutput out(&runLog, env.console);
  out.setObserver(&stats);

  if (args.size() < 3) {
    out.print("Parameterfehler");
    printBanner(out);
    printUsage(out);
    stats.end = RunEnd::kParameterError;
    return kExitParameterError;
  }
  std::string type = args[1];
  const std::string typeCode = strToUpper(type).substr(0, 3);
  const SourceType* sourceType = findSourceType(typeCode);
  if (!env.dryRun) runLog.enable(env.paths.log, env.paths.logBackup);
  out.log("\n\n========================================>");
  out.log("Start : " + getTimestamp());
  if (args.size() > 3) {
    std::string debugSwitch = args[3];
    out.setDebugMode(strToUpper(debugSwitch) == "/D");
  }

  std::unique_ptr<Session> session;
  ConnectTarget target;
  Status connected = dbConnect(env.paths.config, env.paths.defaultDatabase, &session, &target);
  *backend = target.kind == ConnectTarget::Kind::kSqlite ? "sqlite" : "postgres";
  if (!connected.ok()) return connectFailed(connected, out, stats);

  const std::string& sourcePath = args[0];
  out.log("\nEinlesen Datei " + sourcePath);
  std::unique_ptr<InputFile> file =
      InputFile::Open(sourcePath, sourceType != nullptr ? sourceType->mode : kUnknownTypeMode);
  if (file == nullptr) {
    out.log("Quelldatei auf Server nicht gefunden\n");
    out.debugPrint("Quelldatei auf Server nicht gefunden\n");
    stats.end = RunEnd::kSourceNotOpened;
    return kExitSourceNotFound;
  }

  int resultCode = checkinhalt(*file);
  if (resultCode == kEmpty) out.log("Die Quelldatei ist leer!");
  if (resultCode == kBlanksOnly) {
    out.log("Die Quelldatei enthaelt nur Datenmuell!");
    out.log("Die Quelldatei wird anschliessend geloescht!");
    stats.end = RunEnd::kBlanksOnly;
    return 0;
  }

  // The terminal name is held, checked, logged and stored as Windows-1252
  // text; the source path stays the caller's bytes.
  const std::string terminalName = platform::argumentToWindows1252(args[2]);
  if (!validTerminalName(terminalName)) {
    out.log("Parameterfehler(Terminalname)\n");
    out.print("Parameterfehler(Terminalname)");
    stats.end = RunEnd::kInvalidTerminal;
    return kExitParameterError;
  }

  // The transaction (on the embedded database: its write lock) starts only
  // now: checking the source never holds other runs up.
  Status begun = session->begin();
  if (!begun.ok()) return connectFailed(begun, out, stats);
  if (sourceType == nullptr) stats.end = RunEnd::kUnknownType;
  resultCode =
      readSource(sourceType, typeCode, *file, *session, terminalName, resultCode, env, out);
  file.reset();
  // A dry run ends here: its session goes without a commit, which rolls
  // its work back.
  if (env.dryRun) return resultCode;

  Status committed = dbCommit(*session);
  if (!committed.ok()) {
    stats.end = RunEnd::kCommitFailed;
    if (!stats.firstFailure) stats.firstFailure = committed.sqlcode();
    stats.failureMessage = failureMessage(committed);
    out.log(strprintf("dbCommit-Fehler: %d", committed.sqlcode()));
    out.print(strprintf("Datenbank-Commit fehlgeschlagen, Fehler: %d\n", committed.sqlcode()));
    resultCode = committed.sqlcode();
  }
  out.debugPrint(sourceDirName(sourcePath) + "\n");
  out.log("\nENDE");
  out.log("<========================================");
  return resultCode;
}

// --help: the banner and the usage; --version: the version. Neither is a
// run: nothing is logged or recorded.
int showHelp(std::string_view option, std::FILE* console) {
  RunLog noLog;
  RunOutput out(&noLog, console);
  if (option == "--version") {
    out.print("brindlecot " BRINDLECOT_VERSION "\n");
  } else {
    printBanner(out);
    printUsage(out);
  }
  if (console != nullptr) std::fflush(console);
  return 0;
}

// Appends the run's record; a record that cannot be written changes nothing.
void writeRunRecord(std::span<const std::string> args, const ProductPaths& paths,
                    const RunStats& stats, const std::string& backend,
                    std::chrono::system_clock::time_point started, int result) {
  const auto ended = std::chrono::system_clock::now();
  RunRecord record;
  record.start = isoLocalTime(started);
  record.end = isoLocalTime(ended);
  record.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count();
  // The arguments as the text the run read them as (a UTF-8 "Tür" is the
  // three characters T, ü, r), not as the caller's bytes.
  if (args.size() > 0) record.source = platform::argumentToWindows1252(args[0]);
  if (args.size() > 1) record.type = platform::argumentToWindows1252(args[1]);
  if (args.size() > 2) record.terminal = platform::argumentToWindows1252(args[2]);
  record.backend = backend;
  record.read = stats.read;
  // What the commit did not keep was never stored.
  record.stored = stats.end == RunEnd::kCommitFailed ? 0 : stats.stored;
  record.duplicates = stats.duplicates;
  record.malformed = stats.malformed;
  record.canteen = stats.canteen;
  record.bookingTypeNotFound = stats.bookingTypeNotFound;
  record.costCentreNotFound = stats.costCentreNotFound;
  record.failed = stats.failed;
  record.firstFailure = stats.firstFailure;
  record.failureMessage = stats.failureMessage;
  record.lookupFailures = stats.lookupFailures;
  record.firstLookupFailure = stats.firstLookupFailure;
  record.exitStatus = exitStatusFor(result);
  appendRotating(paths.runRecords, paths.runRecordsBackup, formatRunRecord(record) + "\n");
}

}  // namespace

int runImport(std::span<const std::string> args, RunEnvironment& env) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    return showHelp(args[0], env.console);
  }
  const auto started = std::chrono::system_clock::now();
  RunStats ownStats;
  RunStats& stats = env.stats != nullptr ? *env.stats : ownStats;
  std::string backend;
  const int result = runSequence(args, env, stats, &backend);
  if (!env.dryRun) writeRunRecord(args, env.paths, stats, backend, started, result);
  return result;
}

int exitStatusFor(int resultCode) {
  return resultCode >= 0 && resultCode <= 255 ? resultCode : 255;
}

std::string sourceDirName(std::string_view sourcePath) {
  std::size_t last = sourcePath.find_last_of("/\\");
  if (last == std::string_view::npos) return "unknown";
  std::size_t before = last == 0 ? std::string_view::npos : sourcePath.find_last_of("/\\", last - 1);
  std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return std::string(sourcePath.substr(start, last - start));
}

}  // namespace brindlecot
