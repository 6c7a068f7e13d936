// The run sequence of the import tool, end to end through the binary: exit
// status, console bytes and log bytes.
#include "driver/run_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/platform.h"
#include "run/run_record.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::DriverRun;
using testing::ProductTree;
using testing::RunResult;
using testing::TestBackend;

// The bytes printBanner writes, line for line, with the blank lines before and after. A change to
// the banner in the driver must be made here too, or the help and too-few-arguments tests fail.
const char kBanner[] =
    "\n"
    "******************************************************\n"
    "** Projekt     : VELQUARIN                          **\n"
    "** Tool        : Brindlecot                         **\n"
    "** Beschreibung:  Kopieren der 'Bewegungsdaten.dta' **\n"
    "**                 in die Datenbank                 **\n"
    "**                                                  **\n"
    "******************************************************\n"
    "\n";
// The bytes printUsage writes. The four type lines come from sourceTypes() in this order, and the
// trailing blanks and the lone blank after "Quellterminals \n" are part of the expected output.
const char kUsage[] =
    "Befehlsformat: \n"
    "Brindlecot.exe  <Quelle> <Typ> <Terminal> [Debugmode] \n"
    "  Typ  : Art der Quelldatei\n"
    "        'dta' : Typ .dta \n"
    "        '40p' : Typ kvrtl40p \n"
    "        '50p' :     kvrtl50p \n"
    "        '62p' :     kvrtl62p \n"
    "  Terminal  : Name des Quellterminals \n "
    "  Debugmode : /D : Ausgabe von Statusmeldungen im DOS-Fenster \n"
    "\n"
    "Beispiel:\n"
    "Brindlecot  Bewegungsdaten.dta dta BDE6251 /D  \n";

// One complete dta record ending in CR LF for terminal T01. Each test that expects one stored row
// writes it once. Two copies in one file make the second a duplicate of the first.
const char kBooking[] = "T01,3,4711,20231224,20231224073015,F01,000,SO=1\r\n";

// The log with each timestamp replaced by "<time>", so that the expected logs below can be
// compared byte for byte.
std::string withoutTime(const std::string& log) { return testing::logWithoutTime(log); }

// The run records of a tree, oldest first.
std::vector<RunRecord> runRecords(const ProductTree& tree) {
  // The file is split at each '\n', and every line must parse as a record. Text after the last
  // '\n' is not read, so a record written without its line end would not count.
  std::vector<RunRecord> records;
  const std::string text = testing::readFile(tree.paths().runRecords);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    RunRecord record;
    EXPECT_TRUE(parseRunRecord(std::string_view(text).substr(start, end - start), &record));
    records.push_back(record);
  }
  return records;
}

// The expected log section of a run that reaches "ENDE", with `body` between the frame lines. The
// default "x.dta" is the relative name that process runs are given.
std::string section(std::string_view body, std::string_view source = "x.dta") {
  return testing::logSection(source, body);
}

// The run sequence in the test's process: the driver's result code, its
// console, the log and the stored rows.
class RunDriverTest : public testing::SeededTreeTest {
 protected:
  // Rows in the movement table, read through the tree's own connection rather than through the
  // driver.
  size_t storedRows() { return tree_->bookings().size(); }
  // A run on the source <workDir>/x.dta with `more` arguments after it.
  DriverRun runX(const std::vector<std::string>& more) {
    // The source path always comes first, as runSequence reads args[0] as the source, args[1] as
    // the type and args[2] as the terminal.
    std::vector<std::string> args = {source()};
    args.insert(args.end(), more.begin(), more.end());
    return tree_->runInProcess(args);
  }
  std::string source(const std::string& name = "x.dta") { return tree_->sourcePath(name); }
  std::string logX(std::string_view body) { return section(body, source()); }
  // The log of a run that stops after "Einlesen Datei": the opening frame with CR LF line ends,
  // then `lines`. There is no "ENDE", because runSequence returns before logging it.
  std::string earlyEnd(std::string_view lines) {
    return "\r\n\r\n========================================>\r\nStart : <time>\r\n\r\nEinlesen Datei " +
           source() + "\r\n" + std::string(lines);
  }
};

// Without /D the run prints nothing, and its log section holds only the frame.
TEST_P(RunDriverTest, ANormalRunFramesItsLogSection) {
  tree_->writeSource("x.dta", kBooking);
  DriverRun r = runX({"dta", "T01"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(withoutTime(tree_->log()), logX(""));
  EXPECT_EQ(storedRows(), 1u);
}

// runSequence upper-cases the type and keeps its first three letters. "Dta" and "dtaxyz" both
// become "DTA", "d" stays "D", and "xyz1" becomes "XYZ", which is logged upper-cased as the
// unknown type.
TEST_P(RunDriverTest, TypeArgumentSelectsTheReaderByItsFirstThreeLetters) {
  const struct {
    std::string type;
    std::string content;
    int result;
    size_t rows;
    std::string logBody;
    std::string console;
  } cases[] = {
      {"dta", kBooking, 0, 1, "", ""},
      {"Dta", kBooking, 0, 1, "", ""},
      {"dtaxyz", kBooking, 0, 1, "", ""},
      // An unknown type reads nothing: a parameter error, unless the file
      // was empty.
      {"d", kBooking, 98, 0, "\r\nunbekannter Dateityp : D\r\n", "\nunbekannter Dateityp!!"},
      {"40", kBooking, 98, 0, "\r\nunbekannter Dateityp : 40\r\n", "\nunbekannter Dateityp!!"},
      {"xyz1", "", 1, 0, "Die Quelldatei ist leer!\r\n\r\nunbekannter Dateityp : XYZ\r\n",
       "\nunbekannter Dateityp!!"},
      // An unknown type is read in binary mode, where CR is content.
      {"d", "\r\n", 98, 0, "\r\nunbekannter Dateityp : D\r\n", "\nunbekannter Dateityp!!"},
  };
  // Each case starts with no log and an empty movement table, so the compared log section and row
  // count belong to that run alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::filesystem::remove(tree_->logPath());
    tree_->db().exec("delete from VQS321BEW");
    tree_->writeSource("x.dta", c.content);
    DriverRun r = runX({c.type, "T01"});
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(storedRows(), c.rows);
    EXPECT_EQ(withoutTime(tree_->log()), logX(c.logBody));
  }
}

// The switch is compared after strToUpper, so only "/D" and "/d" turn debug output on. In debug
// mode the record is echoed, and the last line is sourceDirName of the source path, the folder
// that holds x.dta.
TEST_P(RunDriverTest, DebugSwitchIsSlashDInAnyCase) {
  tree_->writeSource("x.dta", kBooking);
  const std::string echo = std::string("\n") + "T01,3,4711,20231224,20231224073015,F01,000,SO=1\n";
  const struct {
    std::string debugSwitch;
    std::string console;
  } cases[] = {
      {"/D", echo + "bin\n"}, {"/d", echo + "bin\n"}, {"/x", ""}, {"-D", ""}, {"/DD", ""},
  };
  for (const auto& c : cases) {
    // Each run starts from an empty table, so every debug run sees the same booking as new.
    tree_->db().exec("delete from VQS321BEW");
    EXPECT_EQ(runX({"dta", "T01", c.debugSwitch}).console, c.console) << c.debugSwitch;
  }
}

// The source is empty, so checkinhalt logs "ist leer" before the terminal is checked. A valid name
// lets the dta reader run on the empty file, which ends with 0. The limit is kMaxTerminalName
// (49), and only "/D" and "/d" themselves count as the switch, so "/Dx" is a name. Bytes above
// 0x7F pass, since only bytes below 0x20 and 0x7F are rejected.
TEST_P(RunDriverTest, TerminalNameIsValidatedAfterTheContentCheck) {
  tree_->writeSource("x.dta", "");
  const struct {
    std::string terminal;
    int result;
  } cases[] = {
      {std::string(49, 'T'), 0}, {std::string(50, 'T'), 98}, {"/D", 98}, {"/d", 98}, {"/Dx", 0},
      // Empty, or holding a control character: it would be stored as NULL, or
      // write lines of its own into the shared log.
      {"", 98}, {"T01\nStart : 01.01.2026 00:00:00", 98}, {"T01\r", 98}, {"\tT01", 98},
      {"T\x01", 98}, {"T\x1F", 98}, {"T\x7F", 98},
      {"T 01", 0}, {"T~", 0}, {"T\x80\xFF", 0}, {"T\xFC" "r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    // The log is removed so that earlyEnd describes this case's run only.
    std::filesystem::remove(tree_->logPath());
    DriverRun r = runX({"dta", c.terminal});
    EXPECT_EQ(r.result, c.result);
    if (c.result == 98) {
      EXPECT_EQ(r.console, "Parameterfehler(Terminalname)");
      EXPECT_EQ(withoutTime(tree_->log()),
                earlyEnd("Die Quelldatei ist leer!\r\nParameterfehler(Terminalname)\r\n\r\n"));
    }
  }
}

// A source of blanks ends with 0 right after the content check, so the 60-character terminal,
// which would be a parameter error, is never looked at. The source is not deleted, although the
// log says it will be.
TEST_P(RunDriverTest, ASourceOfBlanksEndsWithZeroBeforeTheTerminalIsChecked) {
  tree_->writeSource("x.dta", " \t\r\n\r\n  ");
  DriverRun r = runX({"dta", std::string(60, 'T')});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(withoutTime(tree_->log()),
            earlyEnd("Die Quelldatei enthaelt nur Datenmuell!\r\n"
                     "Die Quelldatei wird anschliessend geloescht!\r\n"));
  EXPECT_TRUE(std::filesystem::exists(source())) << "the source stays";
}

// The missing source is logged in every run but printed only in debug mode, through debugPrint.
// The message's own "\n" and the log's line end show as two CR LF pairs.
TEST_P(RunDriverTest, AMissingSourceEndsWith90) {
  for (std::string debug : {"", "/D"}) {
    std::filesystem::remove(tree_->logPath());
    std::vector<std::string> args = {"no/such/file.dta", "dta", "T01"};
    if (!debug.empty()) args.push_back(debug);
    DriverRun r = tree_->runInProcess(args);
    EXPECT_EQ(r.result, 90);
    EXPECT_EQ(r.console, debug.empty() ? "" : "Quelldatei auf Server nicht gefunden\n");
    EXPECT_EQ(withoutTime(tree_->log()),
              "\r\n\r\n========================================>\r\nStart : <time>\r\n\r\n"
              "Einlesen Datei no/such/file.dta\r\nQuelldatei auf Server nicht gefunden\r\n\r\n");
  }
}

// One record per run, in run order. The second run reads the same three lines again: both bookings
// are now duplicates and nothing new is stored. The too-few-arguments run returns before
// dbConnect, so its backend stays empty.
TEST_P(RunDriverTest, EveryRunEndsWithItsRecordHoweverItEnds) {
  tree_->writeSource("x.dta", std::string(kBooking) + kBooking + "T01,3\r\n");
  tree_->writeSource("blanks.dta", "  \r\n");
  const std::string backend = GetParam() == TestBackend::kSqlite ? "sqlite" : "postgres";
  const struct {
    std::vector<std::string> args;
    int exitStatus;
    std::int64_t read, stored, duplicates, malformed;
    std::string backend;
  } cases[] = {
      {{source(), "dta", "T01"}, 0, 3, 1, 1, 1, backend},
      {{source(), "Dta", "T01"}, 0, 3, 0, 2, 1, backend},
      {{source("missing.dta"), "dta", "T01"}, 90, 0, 0, 0, 0, backend},
      {{source("blanks.dta"), "dta", "T01"}, 0, 0, 0, 0, 0, backend},
      {{source(), "dta", std::string(50, 'T')}, 98, 0, 0, 0, 0, backend},
      {{source(), "dta"}, 98, 0, 0, 0, 0, ""},
  };
  // The results are not checked here. Only the records written after the runs are compared.
  for (const auto& c : cases) tree_->runInProcess(c.args);
  const std::vector<RunRecord> records = runRecords(*tree_);
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& c = cases[i];
    const RunRecord& r = records[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.source, c.args[0]);
    EXPECT_EQ(r.type, c.args[1]);
    EXPECT_EQ(r.terminal, c.args.size() > 2 ? c.args[2] : "");
    EXPECT_EQ(r.backend, c.backend);
    EXPECT_EQ(r.read, c.read);
    EXPECT_EQ(r.stored, c.stored);
    EXPECT_EQ(r.duplicates, c.duplicates);
    EXPECT_EQ(r.malformed, c.malformed);
    // No case fails in the database, so no record carries a first failure.
    EXPECT_FALSE(r.firstFailure.has_value());
    EXPECT_LE(r.start, r.end);
    EXPECT_GE(r.durationMs, 0);
  }
}

TEST_P(RunDriverTest, ARecordThatCannotBeWrittenChangesNothing) {
  // A directory at the records path makes appendRotating fail. The run must still end with 0, the
  // same console and log, and its row stored.
  std::filesystem::create_directories(tree_->paths().runRecords);  // in the way of the file
  tree_->writeSource("x.dta", kBooking);
  DriverRun r = runX({"dta", "T01", "/D"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "\nT01,3,4711,20231224,20231224073015,F01,000,SO=1\nbin\n");
  EXPECT_EQ(withoutTime(tree_->log()), logX(""));
  EXPECT_EQ(storedRows(), 1u);
}

// Through the binary, with a time limit: a source that blocked would hang it.
TEST_P(RunDriverTest, OnlyARegularFileIsReadAndNothingWaitsForTheSource) {
  // A directory, a FIFO without a writer, the endless /dev/zero and the character device /dev/null
  // all end as "not found" (90) for every type, because InputFile::Open takes only a regular file.
  // /dev/null is not read as an empty source.
  std::filesystem::create_directories(tree_->workDir() + "/dir.dta");
  const struct {
    std::string source, type;
  } cases[] = {
      {"dir.dta", "dta"},  {"dir.dta", "62p"},
#ifndef _WIN32
      {"fifo.dta", "dta"}, {"fifo.dta", "40p"}, {"/dev/zero", "40p"}, {"/dev/zero", "dta"},
      {"/dev/null", "dta"},
#endif
  };
#ifndef _WIN32
  // No process ever opens the FIFO for writing, so a read of it would block. The time limit passed
  // to run turns that into a failure instead of a hang.
  ASSERT_EQ(::mkfifo((tree_->workDir() + "/fifo.dta").c_str(), 0600), 0);  // never a writer
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " as " + c.type);
    std::filesystem::remove(tree_->logPath());
    RunResult r = tree_->run({c.source, c.type, "T01", "/D"}, 20);
    EXPECT_EQ(r.exitStatus, 90);
    EXPECT_EQ(r.console, "Quelldatei auf Server nicht gefunden\n");
    EXPECT_EQ(withoutTime(tree_->log()),
              "\r\n\r\n========================================>\r\nStart : <time>\r\n\r\n"
              "Einlesen Datei " + c.source + "\r\nQuelldatei auf Server nicht gefunden\r\n\r\n");
  }
  // None of the sources above stored a row.
  EXPECT_EQ(storedRows(), 0u);
}

TEST_P(RunDriverTest, TheLastDebugLineIsTheSourceDirectoryName) {
  // sourceDirName of ".../T07/Bewegungsdaten.dta" is "T07", the last line debug mode prints.
  std::filesystem::create_directories(tree_->workDir() + "/T07");
  tree_->writeSource("T07/Bewegungsdaten.dta", kBooking);
  DriverRun r = tree_->runInProcess({source("T07/Bewegungsdaten.dta"), "dta", "T01", "/D"});
  EXPECT_TRUE(r.console.ends_with("\nT07\n")) << r.console;
}

TEST_P(RunDriverTest, ALongSourcePathIsLoggedWhole) {
  // The source path runs well past 400 characters. The log must hold "Einlesen Datei" with the
  // whole path, without cutting it.
  std::string dir = std::string(220, 'd');
  std::filesystem::create_directories(tree_->workDir() + "/" + dir);
  std::string name = dir + "/" + std::string(200, 'f') + ".dta";
  tree_->writeSource(name, kBooking);
  ASSERT_EQ(tree_->runInProcess({source(name), "dta", "T01"}).result, 0);
  EXPECT_EQ(withoutTime(tree_->log()), section("", source(name)));
}

TEST_P(RunDriverTest, AFailedCommitFailsTheRunAndStoresNothing) {
  // A deferred foreign key that the bookings break: only the commit sees it
  // (on the server, whose run checks its constraints at once, the site's
  // trigger defers them itself).
  if (GetParam() == TestBackend::kSqlite) {
    // Parent 9 never exists, so the deferred key fails only at the commit. The reader's insert
    // itself succeeds, and the run reads 1 row.
    tree_->db().exec(
        "create table parent (id integer primary key);"
        "create table child (pid integer references parent(id) deferrable initially deferred);"
        "create trigger breaks_commit after insert on VQS321BEW begin insert into child values (9); end;");
  } else {
    // On the server the trigger defers all constraints first, so that its broken insert also fails
    // only at the commit.
    tree_->db().exec(
        "create table parent (id integer primary key);"
        "create table child (pid integer references parent(id) deferrable initially deferred);"
        "create function breaks_commit() returns trigger language plpgsql as "
        "$$ begin set constraints all deferred; insert into child values (9); return new; end $$;"
        "create trigger breaks_commit after insert on VQS321BEW for each row execute function breaks_commit();");
  }
  tree_->writeSource("x.dta", kBooking);
  DriverRun r = runX({"dta", "T01"});
  // The result is the commit's sqlcode itself. The record stores 0 rows, since
  // RunEnd::kCommitFailed overrides the counted row, and exitStatusFor maps -2291 to 255.
  EXPECT_EQ(r.result, -2291);
  EXPECT_EQ(r.console, "Datenbank-Commit fehlgeschlagen, Fehler: -2291\n");
  EXPECT_EQ(withoutTime(tree_->log()), logX("dbCommit-Fehler: -2291\r\n"));
  EXPECT_EQ(storedRows(), 0u);
  std::vector<RunRecord> records = runRecords(*tree_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].read, 1);
  EXPECT_EQ(records[0].stored, 0) << "the record tells what the commit kept";
  EXPECT_EQ(records[0].firstFailure, -2291);
  EXPECT_EQ(records[0].exitStatus, 255);

  // Through the binary: the caller sees 255, and the same console.
  RunResult process = tree_->run({"x.dta", "dta", "T01"});
  EXPECT_EQ(process.exitStatus, 255);
  EXPECT_EQ(process.console, r.console);
}

TEST_P(RunDriverTest, TwoRunsOfOneFileAtOnceStoreEveryBookingOnce) {
  std::string content;
  // 20000 distinct IDs, 100000 to 119999. The file is large enough that the two runs overlap.
  const int kLines = 20000;
  for (int i = 0; i < kLines; ++i) {
    content += "T01,3," + std::to_string(100000 + i) + ",20231224,20231224073015,F01,000,SO=1\r\n";
  }
  tree_->writeSource("x.dta", content);
  // Both processes are started before either is waited for, so they compete for the database at
  // once.
  testing::RunningImport first = tree_->start({"x.dta", "dta", "T01"});
  testing::RunningImport second = tree_->start({"x.dta", "dta", "T01"});
  EXPECT_EQ(first.wait().exitStatus, 0);
  EXPECT_EQ(second.wait().exitStatus, 0);
  EXPECT_EQ(storedRows(), static_cast<size_t>(kLines));
  std::string log = tree_->log();
  size_t duplicates = 0;
  // Each match moves the search one byte past it, so every occurrence of the message counts once.
  for (size_t pos = 0; (pos = log.find("Buchungssatz existiert bereits", pos)) != std::string::npos; ++pos) {
    ++duplicates;
  }
  EXPECT_EQ(duplicates, static_cast<size_t>(kLines)) << "one run stored all, the other reported all";
}

// The suite runs once for each backend from testBackends, named by backendParamName.
INSTANTIATE_TEST_SUITE_P(Backends, RunDriverTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

// What only the process shows: its exit status and its standard output, with
// the product tree found relative to the working directory.
class ProcessTest : public ::testing::Test {
 protected:
  // A tree with no database seeded. Tests that store bookings call createDatabase themselves.
  ProductTree tree_;
};

TEST_F(ProcessTest, TooFewArgumentsPrintUsageAndTouchNoLog) {
  // Two arguments make "Parameterfehler", followed directly by the banner and the usage. The log
  // is never enabled, because runSequence checks the count before runLog.enable.
  RunResult r = tree_.run({"x.dta", "dta"});
  EXPECT_EQ(r.exitStatus, 98);
  EXPECT_EQ(r.console, std::string("Parameterfehler") + kBanner + kUsage);
  EXPECT_FALSE(std::filesystem::exists(tree_.logPath()));
}

// --help and --version alone are no run: the text on standard output, 0,
// and neither a log line nor a run record. With anything beside them they
// are arguments of an import as any other.
TEST_F(ProcessTest, HelpAndVersionAloneAreNoRun) {
  RunResult r = tree_.run({"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console, std::string(kBanner) + kUsage);
  r = tree_.run({"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.console.starts_with("brindlecot 1.")) << r.console;
  EXPECT_FALSE(std::filesystem::exists(tree_.logPath()));
  EXPECT_FALSE(std::filesystem::exists(tree_.paths().runRecords));

  // With a second argument "--help" is a source path, so the count check fails with 98. That run
  // writes a run record, as every run does.
  r = tree_.run({"--help", "dta"});
  EXPECT_EQ(r.exitStatus, 98);
  EXPECT_TRUE(r.console.starts_with("Parameterfehler")) << r.console;
  EXPECT_TRUE(std::filesystem::exists(tree_.paths().runRecords));
}

TEST_F(ProcessTest, ANormalRunAndAMissingSourceThroughTheBinary) {
  tree_.createDatabase();
  tree_.writeSource("x.dta", kBooking);
  // The console bytes as the system's console has them: CR LF on Windows.
  RunResult r = tree_.run({"x.dta", "dta", "T01", "/D"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.rawConsole, testing::consoleText("\nT01,3,4711,20231224,20231224073015,F01,000,SO=1\nunknown\n"));
  EXPECT_EQ(withoutTime(tree_.log()), section(""));
  EXPECT_EQ(tree_.bookings().size(), 1u);

  r = tree_.run({"no/such/file.dta", "dta", "T01", "/D"});
  EXPECT_EQ(r.exitStatus, 90);
  EXPECT_EQ(r.rawConsole, testing::consoleText("Quelldatei auf Server nicht gefunden\n"));
}

TEST_F(ProcessTest, AServerRunWithoutTheServerModuleFailsTheConnectWith20510) {
  // A copy of the tool alone in a folder: no server module beside it, nor
  // where an installed tool looks for it.
  const std::string alone = tree_.inRoot("alone");
  // The copy stands alone, with no server module beside it. NET8 names a server address, so the
  // connect fails with -20510 and the record's backend is "postgres". The failure message names
  // "brindlecot_pg".
  std::filesystem::create_directories(alone);
  const std::filesystem::path program = testing::buildProgram("brindlecot");
  const std::string copy = alone + platform::kPathSeparator + program.filename().string();
  std::filesystem::copy_file(program, copy);
  tree_.setConfig("NET8", "127.0.0.1:1/none");
  tree_.writeSource("x.dta", kBooking);

  RunResult r = tree_.runProgram(copy, {"x.dta", "dta", "T01"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.console, "Datenbankverbindung fehlgeschlagen, Fehler: -20510\n");
  // The log ends at the connect error: dbConnect comes before "Einlesen Datei".
  EXPECT_EQ(withoutTime(tree_.log()),
            "\r\n\r\n========================================>\r\nStart : <time>\r\ndbConnect-Fehler: -20510\r\n");
  std::vector<RunRecord> records = runRecords(tree_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].backend, "postgres");
  EXPECT_EQ(records[0].firstFailure, -20510);
  EXPECT_NE(records[0].failureMessage.find("brindlecot_pg"), std::string::npos) << records[0].failureMessage;
}

TEST_F(ProcessTest, AMissingDatabaseFailsTheConnectWith12154) {
  // An empty NET8 selects the embedded default database. Its file does not exist, so the connect
  // fails with -12154 and the file is never created.
  tree_.setConfig("NET8", "");
  tree_.writeSource("x.dta", kBooking);
  RunResult r = tree_.run({"x.dta", "dta", "T01"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.console, "Datenbankverbindung fehlgeschlagen, Fehler: -12154\n");
  EXPECT_EQ(withoutTime(tree_.log()),
            "\r\n\r\n========================================>\r\nStart : <time>\r\ndbConnect-Fehler: -12154\r\n");
  EXPECT_FALSE(std::filesystem::exists(tree_.root() + "/Files/Velquarin.db")) << "never creates one";
  std::vector<RunRecord> records = runRecords(tree_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].backend, "sqlite");
  EXPECT_EQ(records[0].firstFailure, -12154);
  EXPECT_EQ(records[0].exitStatus, 255);
}

// A run takes the embedded database's write lock only when its reader starts:
// one that ends before (whatever its source) never waits for another run.
TEST_F(ProcessTest, ARunThatEndsBeforeReadingNeverWaitsForTheWriteLock) {
  // Each case ends before session->begin(). The open "begin immediate" holds the write lock, so a
  // run that took it would wait until the time limit ran out.
  tree_.createDatabase();
  tree_.writeSource("blanks.dta", " \r\n\t");
  tree_.writeSource("x.dta", kBooking);
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((tree_.workDir() + "/fifo.dta").c_str(), 0600), 0);
#endif
  // This write transaction stands in for another run that is still importing.
  tree_.db().exec("begin immediate");  // another run's transaction
  const struct {
    std::string source, terminal;
    int exitStatus;
  } cases[] = {
      {"blanks.dta", "T01", 0},
      {"x.dta", std::string(50, 'T'), 98},
      {"missing.dta", "T01", 90},
#ifndef _WIN32
      {"fifo.dta", "T01", 90},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_.run({c.source, "dta", c.terminal}, 20).exitStatus, c.exitStatus) << c.source;
  }
  // With the lock given back, a normal run stores its booking.
  tree_.db().exec("rollback");
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}, 20).exitStatus, 0);
  EXPECT_EQ(tree_.bookings().size(), 1u);
}

// The run log and the run records are written only when they are regular
// files: whatever else stands in their place is left alone, and the run goes
// on as with a log it cannot write. Through the binary, with a time limit: a
// FIFO that blocked would hang the run in its transaction, or after it.
TEST_F(ProcessTest, TheLogAndTheRecordsAreWrittenOnlyAsRegularFiles) {
  tree_.createDatabase();
  tree_.writeSource("x.dta", kBooking);
  const ProductPaths paths = tree_.paths();
  const std::string victim = tree_.inRoot("victim");
  // Each path is tested on its own, and each time the other path is checked to be written as a
  // regular file.
  std::vector<std::string> files = {paths.log, paths.runRecords};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string other = file == paths.log ? paths.runRecords : paths.log;
    // The shapes are a directory, a FIFO with no reader, a link to an existing file, and a link to
    // a path that does not exist.
    std::vector<std::function<void()>> shapes = {
        [&] { std::filesystem::create_directories(file); },
#ifndef _WIN32  // the shapes that need POSIX: a FIFO (no reader) and symbolic links
        [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [&] { std::filesystem::create_symlink(victim, file); },
        [&] { std::filesystem::create_symlink(tree_.inRoot("absent"), file); },
#endif
    };
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
      SCOPED_TRACE(shape);
      // Every shape starts from the same state: the link target holds "keep", and neither path
      // exists.
      testing::writeFile(victim, "keep");
      std::filesystem::remove_all(file);
      std::filesystem::remove(other);
      shapes[shape]();
      // symlink_status does not follow links, so a link is compared as the link itself and not as
      // its target.
      const auto kind = std::filesystem::symlink_status(file).type();
      RunResult r = tree_.run({"x.dta", "dta", "T01"}, 20);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind) << "left in place";
      EXPECT_EQ(testing::readFile(victim), "keep");
      EXPECT_FALSE(std::filesystem::exists(tree_.inRoot("absent")));
      EXPECT_TRUE(std::filesystem::is_regular_file(other)) << "the other one is written";
    }
  }
  EXPECT_EQ(tree_.bookings().size(), 1u);
}

class ConnectTest : public ::testing::Test {
 protected:
  ProductTree tree_;
};

TEST_F(ConnectTest, WithoutAConfigurationTheEmbeddedDefaultIsUsed) {
  // Without the configuration file, dbConnect uses the default database path from the product
  // paths.
  tree_.createDatabase();
  std::filesystem::remove(tree_.configPath());
  tree_.writeSource("x.dta", kBooking);
  EXPECT_EQ(tree_.runInProcess({tree_.sourcePath("x.dta"), "dta", "T01"}).result, 0);
  EXPECT_EQ(tree_.bookings().size(), 1u);
}

// The folder of the configuration, seen from the working directory, as the
// system writes it: ../../Files/ or ..\..\Files\.
std::string relativeFiles() {
  // The working directory is two levels below the tree's root, so "Files" is reached through "..".
  const std::string sep(1, platform::kPathSeparator);
  return ".." + sep + ".." + sep + "Files" + sep;
}

TEST_F(ConnectTest, Net8OfUpTo40CharactersNamesTheDatabase) {
  tree_.createDatabase();
  // sqlite:../../Files/ is 19 characters; the file name makes up the rest.
  // The paths are relative to the working directory: the binary runs here.
  std::string name40 = std::string(21 - 3, 'n') + ".db";
  std::filesystem::copy_file(tree_.root() + "/Files/Velquarin.db", tree_.root() + "/Files/" + name40);
  tree_.writeSource("x.dta", kBooking);

  tree_.setConfig("NET8", "sqlite:" + relativeFiles() + name40);
  ASSERT_EQ(std::string("sqlite:" + relativeFiles() + name40).size(), 40u);
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  // bookings() reads the default database, so 0 means the booking went to the named file.
  EXPECT_EQ(tree_.bookings().size(), 0u) << "stored in the other file";

  // One more character makes the value 41, so it is ignored and the default file is used.
  tree_.setConfig("NET8", "sqlite:" + relativeFiles() + "x" + name40);  // 41: not used
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(tree_.bookings().size(), 1u) << "stored in the default file";
}

// A Windows-1252 letter in the database's name, as the configuration holds it.
TEST_F(ConnectTest, Net8NamesADatabaseBeyondAscii) {
  tree_.createDatabase();
  // 0xE4 is the Windows-1252 letter of the file name. The file is written under that byte name and
  // holds a copy of the default database.
  const std::string name = "Zeit\xE4.db";
  testing::writeFile(tree_.inRoot("Files") + platform::kPathSeparator + name,
                     testing::readFile(tree_.paths().defaultDatabase));
  tree_.writeSource("x.dta", kBooking);

  tree_.setConfig("NET8", "sqlite:" + relativeFiles() + name);
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 0);
  EXPECT_EQ(tree_.bookings().size(), 0u) << "stored in the other file";

  // A name that was never created fails with -12154, as with no database at all.
  tree_.setConfig("NET8", "sqlite:" + relativeFiles() + "Zeit\xF6.db");  // never created
  EXPECT_EQ(tree_.run({"x.dta", "dta", "T01"}).exitStatus, 255);
  EXPECT_NE(tree_.log().find("dbConnect-Fehler: -12154"), std::string::npos);
}

TEST_F(ConnectTest, AnEmbeddedDatabaseWithoutAPathIsNotFound) {
  tree_.createDatabase();
  tree_.writeSource("x.dta", kBooking);
  // An embedded NET8 with an empty path, or with ":memory:", is rejected with -12154 instead of
  // being opened.
  for (std::string net8 : {"sqlite:", "sqlite::memory:"}) {
    SCOPED_TRACE(net8);
    tree_.setConfig("NET8", net8);
    RunResult r = tree_.run({"x.dta", "dta", "T01"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.console, "Datenbankverbindung fehlgeschlagen, Fehler: -12154\n");
    EXPECT_NE(tree_.log().find("dbConnect-Fehler: -12154"), std::string::npos);
  }
  EXPECT_EQ(tree_.bookings().size(), 0u);
}

TEST_F(ConnectTest, AConnectFailureIsPrintedByTheDriver) {
  // In-process the driver returns -12154 itself. Only exitStatusFor turns it into 255.
  tree_.setConfig("NET8", "");
  tree_.writeSource("x.dta", kBooking);
  DriverRun r = tree_.runInProcess({tree_.sourcePath("x.dta"), "dta", "T01"});
  EXPECT_EQ(r.result, -12154);
  EXPECT_EQ(r.console, "Datenbankverbindung fehlgeschlagen, Fehler: -12154\n");
}

TEST(RunDriverUnitTest, ExitStatusNeverReportsAFailureAsSuccess) {
  const struct {
    int result, status;
  } cases[] = {{0, 0}, {1, 1}, {90, 90}, {98, 98}, {255, 255}, {256, 255}, {-1, 255}, {-12154, 255}, {-1850, 255}};
  for (const auto& c : cases) EXPECT_EQ(exitStatusFor(c.result), c.status) << c.result;
}

TEST(RunDriverUnitTest, SourceDirNameTakesTheLastDirectory) {
  const struct {
    // "a\\\\b": the last separator is at 2 and the one before it at 1, so the name is empty.
    // "\\Bewegungsdaten.dta" gives an empty name from 0 to 0. "a\\b\\" gives "b". Both separators
    // count, also mixed in one path.
    std::string path, name;
  } cases[] = {
      {"C:\\daten\\T01\\Bewegungsdaten.dta", "T01"},
      {"T01\\Bewegungsdaten.dta", "T01"},
      {"\\Bewegungsdaten.dta", ""},
      {"a\\b\\", "b"},
      {"a\\\\b", ""},
      {"Bewegungsdaten.dta", "unknown"},
      {"/srv/daten/T01/Bewegungsdaten.dta", "T01"},
      {"daten\\T02/x.dta", "T02"},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceDirName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace brindlecot
