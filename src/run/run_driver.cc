/*
 * Drives one import run: checks the arguments, enables the log, connects, opens and content-checks
 * the source, checks the terminal name, then begins a transaction, runs the reader for the type
 * code and commits. Each early failure returns its own code; a failed connect, begin or commit
 * returns the database's sqlcode. exitStatusFor fits the result into a process exit status.
 */
#include "run/run_driver.h"

#include <memory>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
#include "SQLHlp/db_session.h"
#include "readers/reader.h"
#include "run/content_check.h"
#include "run/input_file.h"
#include "run/run_log.h"
#include "run/run_output.h"
#include "run/text_util.h"

namespace brindlecot {
namespace {

// Longest terminal name accepted, in bytes.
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

// A session that could not be opened or begun ends the run with its code.
int connectFailed(const Status& status, RunOutput& out) {
  out.print(strprintf("Datenbankverbindung fehlgeschlagen, Fehler: %d\n", status.sqlcode()));
  out.log(strprintf("dbConnect-Fehler: %d", status.sqlcode()));
  return status.sqlcode();
}

bool validTerminalName(std::string_view name) {
  // The debug switch in either case is refused as a terminal name, so a call that puts /D third
  // fails here.
  return name.size() <= kMaxTerminalName && name != "/D" && name != "/d";
}

// Runs the reader of `type` on `file`; the content-check result when there
// is no type.
int readSource(const SourceType* type, const std::string& typeCode, InputFile& file,
               Session& session, std::string_view terminalName, int contentResult,
               RunEnvironment& env, RunOutput& out) {
  if (type == nullptr) {
    out.log(strprintf("\nunbekannter Dateityp : %s", typeCode.c_str()));
    out.print("\nunbekannter Dateityp!!");
    return contentResult;
  }
  std::unique_ptr<BookingStore> store = BookingStore::Open(session);
  EmptyCanteenStore emptyCanteen;
  // Without a canteen store in the environment, a local empty one serves for this reader's run.
  CanteenStore& canteen = env.canteen != nullptr ? *env.canteen : emptyCanteen;
  ReaderContext context{*store, canteen, out, terminalName};
  return type->read(file, context);
}

}  // namespace

int runImport(std::span<const std::string> args, RunEnvironment& env) {
  RunLog runLog;
  RunOutput out(&runLog, env.console);

  // With fewer than three arguments (source, type, terminal) the error goes to the console only,
  // since the log is not enabled yet.
  if (args.size() < 3) {
    out.print("Parameterfehler");
    printBanner(out);
    printUsage(out);
    return kExitParameterError;
  }
  std::string type = args[1];
  // The type code is the first three characters upper-cased: "dta" and "dtax" both give "DTA"; a
  // shorter type stays shorter.
  const std::string typeCode = strToUpper(type).substr(0, 3);
  const SourceType* sourceType = findSourceType(typeCode);
  runLog.enable(env.paths.log, env.paths.logBackup);
  out.log("\n\n========================================>");
  out.log("Start : " + getTimestamp());
  // Debug mode is on only when the fourth argument is /D in either case.
  if (args.size() > 3) {
    std::string debugSwitch = args[3];
    out.setDebugMode(strToUpper(debugSwitch) == "/D");
  }

  std::unique_ptr<Session> session;
  Status connected = dbConnect(env.paths.config, env.paths.defaultDatabase, &session);
  if (!connected.ok()) return connectFailed(connected, out);

  const std::string& sourcePath = args[0];
  out.log("\nEinlesen Datei " + sourcePath);
  std::unique_ptr<InputFile> file =
      InputFile::Open(sourcePath, sourceType != nullptr ? sourceType->mode : kUnknownTypeMode);
  if (file == nullptr) {
    out.log("Quelldatei auf Server nicht gefunden\n");
    out.debugPrint("Quelldatei auf Server nicht gefunden\n");
    return kExitSourceNotFound;
  }

  // An empty file is only logged and the run goes on; kEmpty stays the result when no reader
  // replaces it. A blank-only file ends the run with 0.
  int resultCode = checkinhalt(*file);
  if (resultCode == kEmpty) out.log("Die Quelldatei ist leer!");
  if (resultCode == kBlanksOnly) {
    out.log("Die Quelldatei enthaelt nur Datenmuell!");
    out.log("Die Quelldatei wird anschliessend geloescht!");
    return 0;
  }

  const std::string& terminalName = args[2];
  if (!validTerminalName(terminalName)) {
    out.log("Parameterfehler(Terminalname)\n");
    out.print("Parameterfehler(Terminalname)");
    return kExitParameterError;
  }

  // The transaction (on the embedded database: its write lock) starts only
  // now: checking the source never holds other runs up.
  Status begun = session->begin();
  if (!begun.ok()) return connectFailed(begun, out);
  resultCode =
      readSource(sourceType, typeCode, *file, *session, terminalName, resultCode, env, out);
  file.reset();

  Status committed = dbCommit(*session);
  if (!committed.ok()) {
    out.log(strprintf("dbCommit-Fehler: %d", committed.sqlcode()));
    out.print(strprintf("Datenbank-Commit fehlgeschlagen, Fehler: %d\n", committed.sqlcode()));
    // A failed commit replaces the reader's result with the database's code.
    resultCode = committed.sqlcode();
  }
  out.debugPrint(sourceDirName(sourcePath) + "\n");
  out.log("\nENDE");
  out.log("<========================================");
  return resultCode;
}

int exitStatusFor(int resultCode) {
  // Codes outside 0..255, such as -1 or 300, all become 255.
  return resultCode >= 0 && resultCode <= 255 ? resultCode : 255;
}

std::string sourceDirName(std::string_view sourcePath) {
  // The name between the last two separators, slash or backslash: "a/b/c.dta" gives "b", "c.dta"
  // gives "unknown", "/c.dta" the empty string.
  std::size_t last = sourcePath.find_last_of("/\\");
  if (last == std::string_view::npos) return "unknown";
  std::size_t before = last == 0 ? std::string_view::npos : sourcePath.find_last_of("/\\", last - 1);
  std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return std::string(sourcePath.substr(start, last - start));
}

}  // namespace brindlecot
