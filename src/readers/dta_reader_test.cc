// The dta import end to end: whole files through the binary against a real
// database, checking the stored rows, the log bytes, the console and the exit
// status.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::logSection;
using testing::logWithoutTime;
using testing::ProductTree;
using testing::Row;
using testing::RunResult;
using testing::TestBackend;

// An empty optional stands for a NULL column in the expected rows.
const std::optional<std::string> kNull;

// A dta line for terminal T01 with the given reader, ID, time of day,
// booking type, SO value and optional field 8.
std::string line(std::string reader, std::string id, std::string time, std::string type = "F01",
                 std::string so = "SO=1", std::string extra = "") {
  // Fields 3 and 4 always carry the day 20231224, so only `time` varies the booking time; for
  // example line("3", "4711", "073015") gives "T01,3,4711,20231224,20231224073015,F01,000,SO=1"
  // followed by CR LF.
  std::string text = "T01," + reader + "," + id + ",20231224,20231224" + time + "," + type + ",000," + so;
  if (!extra.empty()) text += "," + extra;
  return text + "\r\n";
}

class DtaReaderTest : public testing::SeededTreeTest {
 protected:
  // Each call overwrites b.dta and runs the import on terminal T01, adding to the same database,
  // so rows of earlier calls in a test stay unless a test deletes them; `debug` ("/D") turns on
  // the echo of every line to the console.
  RunResult import(std::string_view content, std::string debug = "") {
    tree_->writeSource("b.dta", content);
    std::vector<std::string> args = {"b.dta", "dta", "T01"};
    if (!debug.empty()) args.push_back(debug);
    return tree_->run(args);
  }
  // One column of every stored row, in time order.
  std::vector<std::optional<std::string>> column(int index) {
    std::vector<std::optional<std::string>> values;
    for (const Row& row : tree_->bookings()) values.push_back(row[static_cast<size_t>(index)]);
    return values;
  }
  std::string log() { return logWithoutTime(tree_->log()); }
};

// The enumerators follow the column order of a stored Row, so column() and the expected rows below
// break if this order and the table's differ.
enum Column { kSch, kTid, kLid, kIdn, kSto, kKst, kDtm, kUhr, kLfn, kArt, kTas, kEra, kKze, kBer, kErq, kSta, kQua, kSrc, kRes };

// Field 0 is stored as BewTID ("T09"), while the cost centre comes from reader 3 of terminal T01;
// BewDtm is the day with the time set to zero, and the first booking takes running number 1.
TEST_P(DtaReaderTest, ABookingFillsEveryColumn) {
  RunResult r = import("T09,3,4711,20231224,20231224073015,F01,100,SO=12345678\r\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(tree_->bookings(),
            (std::vector<Row>{{kNull, "T09", "3", "4711", "12345678", "KST-0003", "2023-12-24 00:00:00",
                               "2023-12-24 07:30:15", "1", "F01", kNull, "100", kNull, kNull, kNull, "0",
                               kNull, "dta", kNull}}))
      << "the lookups use the terminal of the command line, not field 0";
  EXPECT_EQ(log(), logSection("b.dta", ""));
}

// "Kostenstelle= 7x" gives 7 because only the leading number is read; an unknown number (99)
// leaves BewKst empty, so the reader's cost centre fills it. A bare "Kostenstelle=" or "VonBis="
// and an unknown prefix are ignored. A row without any cost centre is still stored.
TEST_P(DtaReaderTest, CostCentreFromField8OrTheReader) {
  const struct {
    std::string reader, extra;
    std::optional<std::string> kst, res;
  } cases[] = {
      {"3", "", "KST-0003", kNull},
      {"3", "Kostenstelle=12", "KST-0012", kNull},
      {"3", "Kostenstelle= 7x", "KST-0007", kNull},
      {"3", "Kostenstelle=99", "KST-0003", kNull},  // none: the reader's
      {"3", "Kostenstelle=", "KST-0003", kNull},
      {"3", "VonBis=0800-1600", "KST-0003", "0800-1600"},
      {"3", "VonBis=", "KST-0003", kNull},
      {"3", "", "KST-0003", kNull},
      {"3", "Other=5", "KST-0003", kNull},
      {"0", "", kNull, kNull},
      {"33", "", kNull, kNull},
      {"abc", "", kNull, kNull},
      {"31", "", kNull, kNull},  // the reader's entry is NULL
      {"32", "", kNull, kNull},  // the reader's cost centre does not exist
      {"03", "", "KST-0003", kNull},
      {"0", "Kostenstelle=12", "KST-0012", kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader + " " + c.extra);
    // Clearing the table keeps each case's single import from being a duplicate of the previous
    // one and lets size() be checked as exactly 1.
    tree_->db().exec("delete from VQS321BEW");
    ASSERT_EQ(import(line(c.reader, "4711", "073015", "F01", "SO=1", c.extra)).exitStatus, 0);
    ASSERT_EQ(tree_->bookings().size(), 1u);
    EXPECT_EQ(column(kKst)[0], c.kst);
    EXPECT_EQ(column(kRes)[0], c.res);
  }
}

// An empty ID is stored as one blank, and an SO field without a value or without the prefix leaves
// BewSto at "0". A quoted field keeps its comma, and " 3 " loses only its leading blank, giving "3
// ".
TEST_P(DtaReaderTest, FieldsThatDecideSoIdAndTheNinthField) {
  RunResult r = import(
      "T01,3,,20231224,20231224070000,F01,000,SO=1\r\n"   // empty ID
      "T01,3,4712,20231224,20231224070100,F01,000,SO=\r\n"  // SO= without value
      "T01,3,4713,20231224,20231224070200,F01,000,XX=5\r\n"
      "T01,3,4714,20231224,20231224070300,F01,000,SO=1,\r\n"  // ninth field empty
      "\"T01\", 3 ,\"47,15\",20231224,20231224070400,F01,000,SO=1\r\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{" ", "4712", "4713", "4714", "47,15"}));
  EXPECT_EQ(column(kSto), (std::vector<std::optional<std::string>>{"1", "0", "0", "1", "1"}));
  EXPECT_EQ(column(kLid), (std::vector<std::optional<std::string>>{"3", "3", "3", "3", "3 "}));
}

// IDs 10000 to 11000 take running numbers 1 to 999, then 1 and 2 again; the map by ID is needed
// because the query sets no order.
TEST_P(DtaReaderTest, RunningNumbersStartAgainAfter999) {
  std::string content;
  for (int i = 0; i < 1001; ++i) content += line("3", std::to_string(10000 + i), "073015");
  ASSERT_EQ(import(content).exitStatus, 0);
  std::vector<Row> rows = tree_->db().query("select BewIDN, BewLfn from VQS321BEW");
  std::map<std::string, std::string> lfn;
  for (const Row& row : rows) lfn[*row[0]] = *row[1];
  ASSERT_EQ(lfn.size(), 1001u);
  EXPECT_EQ(lfn["10000"], "1");
  EXPECT_EQ(lfn["10998"], "999");
  EXPECT_EQ(lfn["10999"], "1");
  EXPECT_EQ(lfn["11000"], "2");
}

// The second 4711 line is rejected as a duplicate but still uses up running number 2, so 4712 gets
// 3. The debug console shows the duplicate with the three-blank prefix. In the second run all
// three lines are duplicates, so nothing is added and the log, which keeps both runs, ends with
// three entries.
TEST_P(DtaReaderTest, DuplicatesWithinARunAndAcrossRuns) {
  const std::string content = line("3", "4711", "073015") + line("3", "4711", "073015") + line("3", "4712", "073015");
  const std::string duplicate =
      "ID 4711: Buchungssatz existiert bereits\r\n"
      "ID: 4711, Terminal: T01, Datum: 20231224, Uhrzeit: 20231224073015, Art: F01\r\n";
  RunResult first = import(content, "/D");
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(log(), logSection("b.dta", duplicate));
  EXPECT_NE(first.console.find("   ID 4711: Buchungssatz existiert bereits\n"), std::string::npos);
  EXPECT_EQ(column(kLfn), (std::vector<std::optional<std::string>>{"1", "3"}))
      << "a duplicate uses its running number";

  RunResult second = import(content);
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.console, "") << "duplicates are shown only in debug mode";
  EXPECT_EQ(tree_->bookings().size(), 2u);
  EXPECT_TRUE(log().ends_with(logSection("b.dta", duplicate + duplicate +
                                                      "ID 4712: Buchungssatz existiert bereits\r\n"
                                                      "ID: 4712, Terminal: T01, Datum: 20231224, Uhrzeit: 20231224073015, Art: F01\r\n")));
}

// The bookings at 25:30:15 and 07:60:15 are the ones whose insert fails; each failure is logged
// after an empty line, and the run still stores the rest and ends with status 255. A failed insert
// uses up its running number, so 4713 gets 3.
TEST_P(DtaReaderTest, AFailingInsertIsReportedAndTheOthersAreStored) {
  RunResult r = import(line("3", "4711", "073015") + line("3", "4712", "253015") + line("3", "4713", "073015") +
                       line("3", "4714", "076015") + line("3", "4711", "073015"));
  EXPECT_EQ(r.exitStatus, 255) << "the first failure's code, -1850, is the result";
  EXPECT_EQ(r.console, "   ID 4712: Insert-Fehler: -1850\n   ID 4714: Insert-Fehler: -1851\n");
  EXPECT_EQ(log(), logSection("b.dta",
                              "\r\nInsert-Fehler: -1850\r\n"
                              "ID: 4712, Terminal: T01, Datum: 20231224, Uhrzeit: 20231224253015, Art: F01\r\n"
                              "\r\nInsert-Fehler: -1851\r\n"
                              "ID: 4714, Terminal: T01, Datum: 20231224, Uhrzeit: 20231224076015, Art: F01\r\n"
                              "ID 4711: Buchungssatz existiert bereits\r\n"
                              "ID: 4711, Terminal: T01, Datum: 20231224, Uhrzeit: 20231224073015, Art: F01\r\n"));
  EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4711", "4713"}));
  EXPECT_EQ(column(kLfn), (std::vector<std::optional<std::string>>{"1", "3"}));
}

// Only SO 37136 or 36292 with type K01, K02 or K03, matched case by case, is a canteen booking.
// Those rows go to the canteen store and take no running number, so the three ordinary rows get 1,
// 2 and 3.
TEST_P(DtaReaderTest, CanteenBookingsGoToTheCanteenStoreWithoutARunningNumber) {
  RunResult r = import(line("3", "4711", "070000", "K02", "SO=37136") +  // canteen
                       line("3", "4712", "070100", "K01", "SO=36292") +  // canteen
                       line("3", "4713", "070200", "K04", "SO=37136") +  // ordinary
                       line("3", "4714", "070300", "K01", "SO=1") +      // ordinary
                       line("3", "4715", "070400", "k01", "SO=37136"));  // ordinary: case matters
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4713", "4714", "4715"}));
  EXPECT_EQ(column(kLfn), (std::vector<std::optional<std::string>>{"1", "2", "3"}));
  EXPECT_EQ(log(), logSection("b.dta", ""));
}

// The short line has 7 fields, and the long ID, the 9-digit SO value and the 31-character VonBis
// text each overflow their column. The blank line "   " splits into no fields and is skipped
// without a report. None of these lines reaches the running number, so 4712 gets 1.
TEST_P(DtaReaderTest, MalformedLinesAreReportedWholeAndSkipped) {
  const std::string shortLine = "T01,3,4711,20231224,20231224073015,F01,000\r\n";
  const std::string longId = "T01,3," + std::string(51, '9') + ",20231224,20231224073015,F01,000,SO=1\r\n";
  const std::string longSo = "T01,3,4713,20231224,20231224073015,F01,000,SO=123456789\r\n";
  const std::string longVonBis = "T01,3,4714,20231224,20231224073015,F01,000,SO=1,VonBis=" + std::string(31, 'v') + "\r\n";
  RunResult r = import(shortLine + longId + "   \r\n" + longSo + longVonBis + line("3", "4712", "073015"));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console, "FEHLERHAFTER BUCHUNGSSATZ !!\nFEHLERHAFTER BUCHUNGSSATZ !!\n"
                       "FEHLERHAFTER BUCHUNGSSATZ !!\nFEHLERHAFTER BUCHUNGSSATZ !!\n");
  auto malformed = [](std::string text) {
    text.erase(text.size() - 2);  // the line as read ends with its LF alone
    return "\r\nFEHLERHAFTER BUCHUNGSSATZ: " + text + "\r\n\r\n\r\n";
  };
  EXPECT_EQ(log(), logSection("b.dta", malformed(shortLine) + malformed(longId) + malformed(longSo) +
                                           malformed(longVonBis)));
  EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4712"}));
  EXPECT_EQ(column(kLfn), (std::vector<std::optional<std::string>>{"1"})) << "no running number used";
}

// The booking of ID 4711 padded with ignored fields to `length` characters
// before its line end.
std::string paddedLine(std::size_t length) {
  // The booking is padded with ",x" fields and then cut to exactly `length` characters; the fields
  // after the eighth are ignored, whatever is left of the padding. A `length` shorter than the
  // booking itself would cut the booking.
  std::string text = line("3", "4711", "073015");
  text.erase(text.size() - 2);
  while (text.size() < length) text += ",x";
  text.resize(length);
  return text;
}

// 498 is the longest line that is stored. The lengths 499, 997 (499 plus a full 498-character
// piece) and 5000 reach the reader's continuation reads at different piece boundaries, and each
// must still give a single report showing the whole line.
TEST_P(DtaReaderTest, ALineOfMoreThan498CharactersIsOneMalformedRecord) {
  const struct {
    std::size_t length;
    bool stored;
  } cases[] = {{497, true}, {498, true}, {499, false}, {600, false}, {997, false}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The log is removed so each case compares only its own section.
    std::filesystem::remove(tree_->logPath());
    tree_->db().exec("delete from VQS321BEW");
    const std::string longLine = paddedLine(c.length);
    RunResult r = import(longLine + "\r\n" + line("3", "4712", "073015"));
    EXPECT_EQ(r.exitStatus, 0);
    if (c.stored) {
      EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4711", "4712"}));
      EXPECT_EQ(r.console, "");
      EXPECT_EQ(logWithoutTime(tree_->log()), logSection("b.dta", ""));
    } else {
      EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4712"})) << "no piece stored";
      EXPECT_EQ(r.console, "FEHLERHAFTER BUCHUNGSSATZ !!\n");
      EXPECT_EQ(logWithoutTime(tree_->log()),
                logSection("b.dta", "\r\nFEHLERHAFTER BUCHUNGSSATZ: " + longLine + "\r\n\r\n\r\n"));
    }
  }
}

// The 498-character line is echoed, then its line end alone as an empty line; each 600-character
// line is echoed once, the last one without an LF because the file ends without a line end.
TEST_P(DtaReaderTest, TheEchoOfLongLinesAndTheEndOfData) {
  // A line of exactly 498 characters is echoed, then its line end on its
  // own; an over-long one is echoed once, whole, even without a line end.
  const std::string line498 = paddedLine(498), line600 = paddedLine(600);
  RunResult r = import(line498 + "\r\n" + line600 + "\r\n" + line("3", "4712", "073015") + line600, "/D");
  EXPECT_EQ(r.console, "\n" + line498 + "\n\n" + "\n" + line600 + "\nFEHLERHAFTER BUCHUNGSSATZ !!\n" +
                           "\nT01,3,4712,20231224,20231224073015,F01,000,SO=1\n" + "\n" + line600 +
                           "FEHLERHAFTER BUCHUNGSSATZ !!\n" + "unknown\n");

  // The table is not cleared, so 4711 and 4712 of the previous import remain; the line after the
  // Ctrl-Z is never read.
  r = import(line("3", "4713", "073015") + "\x1A" + line("3", "4714", "073015"));
  EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4711", "4712", "4713"}))
      << "a Ctrl-Z ends the data";
  EXPECT_EQ(r.exitStatus, 0);
}

// The booking of `id` at 07:30:15 without its line end.
std::string bare(std::string id) {
  std::string text = line("3", id, "073015");
  text.erase(text.size() - 2);
  return text;
}

// A bare CR, CR LF and LF all end a line, and CRs directly before a line end add no empty line.
// After 498 characters a CR counts as the line end, just as LF does. A Ctrl-Z right after a CR
// still ends the data, although the reader read past that CR to look for more CRs.
TEST_P(DtaReaderTest, ACrOnItsOwnEndsTheLineAsCrLfDoes) {
  const struct {
    std::string name, content;
    std::vector<std::optional<std::string>> ids;
  } cases[] = {
      {"bare CRs", bare("4711") + "\r" + bare("4712") + "\r" + bare("4713") + "\r", {"4711", "4712", "4713"}},
      {"every kind of line end", bare("4711") + "\n" + bare("4712") + "\r" + bare("4713") + "\r\n" + bare("4714"),
       {"4711", "4712", "4713", "4714"}},
      {"CRs before a line end", bare("4711") + "\r\r\r\n" + bare("4712") + "\r\r", {"4711", "4712"}},
      {"498 characters, then a CR", paddedLine(498) + "\r" + bare("4712"), {"4711", "4712"}},
      {"Ctrl-Z after a CR", bare("4711") + "\r\x1A" + bare("4712") + "\r", {"4711"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree_->db().exec("delete from VQS321BEW");
    std::filesystem::remove(tree_->logPath());
    RunResult r = import(c.content);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(log(), logSection("b.dta", ""));
    EXPECT_EQ(column(kIdn), c.ids);
  }
}

// A 499-character piece between bare CRs is one malformed record, and its neighbours are stored
// with running numbers 1 and 2.
TEST_P(DtaReaderTest, TheLimitOf498CharactersCountsPerCrEndedPiece) {
  const std::string line499 = paddedLine(499);
  RunResult r = import(bare("4711") + "\r" + line499 + "\r" + bare("4712") + "\r", "/D");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4711", "4712"}));
  EXPECT_EQ(column(kLfn), (std::vector<std::optional<std::string>>{"1", "2"}));
  EXPECT_EQ(r.console, "\n" + bare("4711") + "\n" + "\n" + line499 + "\nFEHLERHAFTER BUCHUNGSSATZ !!\n" + "\n" +
                           bare("4712") + "\n" + "unknown\n")
      << "every piece echoed with an LF as its line end, no empty line between";
  EXPECT_EQ(log(), logSection("b.dta", "\r\nFEHLERHAFTER BUCHUNGSSATZ: " + line499 + "\r\n\r\n\r\n"));
}

// A NUL makes the line malformed even when its fields would fit, and even for a canteen booking,
// because the NUL check comes before splitting. A lone NUL is a line of its own.
TEST_P(DtaReaderTest, ALineHoldingANulByteIsOneMalformedRecord) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "T01,3,4711,20231224,20231224073015,F01,000,SO=1,VonBis=abc\0defghij"s,
      "T01,3,4711,20231224,20231224073015,F01,000,SO=12\00034,Kostenstelle=12"s,
      "T01,3,1234\0" "5678,20231224,20231224073015,F01,000,SO=1"s,
      "\0"s,  // before the next line's text: that line is read on its own
      "T01,3,4711,20231224,20231224073015,K01,000,SO=37136\0"s,  // even a canteen booking
  };
  for (const std::string& nulLine : cases) {
    SCOPED_TRACE(::testing::PrintToString(nulLine));
    tree_->db().exec("delete from VQS321BEW");
    std::filesystem::remove(tree_->logPath());
    // The NUL line is repeated at the end without a line end, so its second log entry has one line
    // end fewer and its echo has no LF.
    RunResult r = import(nulLine + "\r\n" + line("3", "4712", "073015") + nulLine, "/D");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(column(kIdn), (std::vector<std::optional<std::string>>{"4712"})) << "nothing of it stored";
    EXPECT_EQ(column(kLfn), (std::vector<std::optional<std::string>>{"1"})) << "no running number used";
    EXPECT_EQ(r.console, "\n" + nulLine + "\nFEHLERHAFTER BUCHUNGSSATZ !!\n" + "\n" + bare("4712") + "\n" +
                             "\n" + nulLine + "FEHLERHAFTER BUCHUNGSSATZ !!\n" + "unknown\n");
    EXPECT_EQ(log(), logSection("b.dta", "\r\nFEHLERHAFTER BUCHUNGSSATZ: " + nulLine + "\r\n\r\n\r\n" +
                                             "\r\nFEHLERHAFTER BUCHUNGSSATZ: " + nulLine + "\r\n\r\n"))
        << "the record in the log as read, its NUL bytes and what follows them included";
  }
}

// Each line is echoed after an LF, and the 2-field line's report follows its echo directly.
TEST_P(DtaReaderTest, DebugModeEchoesEveryLine) {
  RunResult r = import(line("3", "4711", "073015") + "T01,3\r\n", "/D");
  EXPECT_EQ(r.console,
            "\nT01,3,4711,20231224,20231224073015,F01,000,SO=1\n"
            "\nT01,3\nFEHLERHAFTER BUCHUNGSSATZ !!\n"
            "unknown\n");
}

// Every test runs once for each backend that testBackends() returns.
INSTANTIATE_TEST_SUITE_P(Backends, DtaReaderTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

}  // namespace
}  // namespace brindlecot
