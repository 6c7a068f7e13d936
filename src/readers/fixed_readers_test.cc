// End to end: 40p, 50p and 62p files imported by the real binary into a
// product tree's database, checked by the stored rows, the console bytes and
// the run log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
#include "readers/reader.h"
#include "base/text_util.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::logSection;
using testing::logWithoutTime;
using testing::ProductTree;
using testing::Row;
using testing::RunResult;
using testing::TestBackend;

// Columns of ProductTree::bookings().
enum Column { kSch, kTID, kLID, kIDN, kSto, kKst, kDtm, kUhr, kLfn, kArt, kTas, kEra, kKze, kBer,
              kErq, kSta, kQua, kSrc, kRes };

// A column value; nullptr is NULL.
std::optional<std::string> text(const char* value) {
  // nullopt stands for a NULL column, so expectations can be compared with rows as read.
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// One entry per value, in the order of Column, so each expected row must list all nineteen
// columns.
Row makeRow(std::initializer_list<const char*> values) {
  Row row;
  for (const char* value : values) row.push_back(text(value));
  return row;
}

// Terminal T09 has two keys numbered 5, one of them its default key; T10's
// default key has a number too wide for BewTas. Cost centre 42 of client 1.
constexpr char kExtraMasterData[] =
    "insert into VQS1140TRM (TrmNam,TrmMnd,TrmLiz,TrmSta,TrmTas) values "
    "('T09',1,7,null,30),('T10',1,7,null,40);\n"
    "insert into VQS112TTA (TtaFcd,TtaAps,TtaNum,TtaMnd,TtaDnc) values "
    "('F05',5,30,1,3),('X05',5,30,1,0),('L00',100,40,1,3);\n"
    "insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values ('KST-0042',42,1,7);\n";

// What every format's record carries.
struct Booking {
  std::string id = "00012345";
  // Stored as 2023-12-24, since setBookingTime prefixes the two-digit year with 20.
  std::string date = "241223";  // ddmmyy
  std::string time = "073015";  // hhmmss
};

// Pads to the 13 badge characters with blanks, so "A" becomes "A" and twelve blanks; a longer id
// fails the expectation, and the min keeps the subtraction from wrapping.
std::string badge(const std::string& id) {
  EXPECT_LE(id.size(), 13u) << id;
  return id + std::string(13 - std::min<std::size_t>(id.size(), 13), ' ');
}

// 13 + 6 + 6 + 1 + 2 + 1 = 29 bytes, in the offsets of the 40p layout; reader "04" gives cost
// centre KST-0004 in the seeded tree.
std::string record40p(const Booking& b, char key = '1', const std::string& reader = "04",
                      char further = '0') {
  return badge(b.id) + b.date + b.time + key + reader + further;
}

// 6 + 6 + 13 + 7 = 32 bytes; "0000042" is the cost-centre number that kExtraMasterData maps to
// KST-0042.
std::string record50p(const Booking& b, const std::string& costCentre = "0000042") {
  return b.date + b.time + badge(b.id) + costCentre;
}

// 6 + 6 + 3 + 2 + 2 + 13 + 1 = 33 bytes: reader "03", BewErq "15" and BewEra "2" land in the row
// unchanged.
std::string record62p(const Booking& b, const std::string& lfn = "007") {
  return b.date + b.time + lfn + "03" + "15" + badge(b.id) + "2";
}

// Any type other than 40p and 50p gives a 62p record.
std::string recordOf(std::string_view type, const Booking& b) {
  if (type == "40p") return record40p(b);
  if (type == "50p") return record50p(b);
  return record62p(b);
}

// The reader's own result, which the exit status caps at 255: the reader of
// `type` run in this process on the tree's database, for terminal T01, with
// `canteen` (or the empty canteen store) and, when given, the run log
// `logPath` and the console `console`. Its work is not committed.
int readInProcess(ProductTree& tree, std::string type, const std::string& path, CanteenStore* canteen = nullptr,
                  const std::string& logPath = "", std::FILE* console = nullptr) {
  std::unique_ptr<Session> session;
  const Status opened = tree.openSession(&session);
  // A session that cannot be opened fails the test and returns 0 instead of a reader result.
  if (!opened.ok()) {
    ADD_FAILURE() << opened.toString();
    return 0;
  }
  std::unique_ptr<BookingStore> store = BookingStore::Open(*session);
  std::unique_ptr<InputFile> file = InputFile::Open(path, InputFile::Mode::kBinary);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return 0;
  }
  RunLog log;
  // Without a path the log is left as constructed.
  if (!logPath.empty()) log.enable(logPath, logPath + ".bak");
  RunOutput output(&log, console);
  // The fallback canteen store must outlive the read, as the context holds a reference to
  // whichever store is chosen.
  EmptyCanteenStore empty;
  BookingReports reports(*store, output);
  ReaderContext context{*store, canteen != nullptr ? *canteen : empty, reports, "T01"};
  // The reader's return value is not capped, so tests see -1 or -1850 here where the binary's exit
  // status shows 255.
  return findSourceType(strToUpper(type))->read(*file, context);
}

class FixedReaderTest : public testing::SeededTreeTest {
 protected:
  void SetUp() override {
    SeededTreeTest::SetUp();
    // A skipped base setup leaves no tree to add master data to.
    if (IsSkipped()) return;
    // Adds terminals T09 and T10, their keys and cost centre 42 on top of the seeded tree.
    tree_->db().exec(kExtraMasterData);
  }

  static std::string source(const std::string& type) { return "source." + type; }

  // Runs the binary on `content` as a source file of `type`, with a new log.
  RunResult import(const std::string& type, std::string_view content,
                   const std::string& terminal = "T01", bool debug = false) {
    std::error_code ignored;
    // A missing log is no failure; removing it means log() shows this run alone.
    std::filesystem::remove(tree_->logPath(), ignored);
    std::vector<std::string> args = {tree_->writeSource(source(type), content), type, terminal};
    // Debug mode echoes each record on the console and ends it with the line "unknown".
    if (debug) args.push_back("/D");
    return tree_->run(args);
  }

  // The last run's log, its start time masked.
  std::string log() { return logWithoutTime(tree_->log()); }

  // The stored rows by ID number.
  std::map<std::string, Row> bookingsById() {
    std::map<std::string, Row> rows;
    // A row with a NULL ID number is keyed by the empty string; rows sharing an ID keep only the
    // last.
    for (Row& row : tree_->bookings()) rows[row[kIDN].value_or("")] = row;
    return rows;
  }

  std::optional<std::string> column(const std::string& id, Column c) {
    auto rows = bookingsById();
    auto found = rows.find(id);
    // A missing booking fails the test and yields NULL, so the caller's comparison also reports
    // it.
    if (found == rows.end()) {
      ADD_FAILURE() << "no booking " << id;
      return std::nullopt;
    }
    return found->second[c];
  }
};

// Each test runs once per backend from testBackends().
INSTANTIATE_TEST_SUITE_P(Backends, FixedReaderTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

TEST_P(FixedReaderTest, RecordBecomesRow) {
  struct Case {
    std::string type, record;
    Row row;
  } cases[] = {
      {"40p", record40p({}),
       makeRow({nullptr, "T01", "04", "00012345", "0", "KST-0004", "2023-12-24 00:00:00",
                "2023-12-24 07:30:15", "1", "F01", "01", nullptr, "1", "0", nullptr, "0",
                nullptr, "40p", nullptr})},
      {"50p", record50p({}),
       makeRow({nullptr, "T01", nullptr, "00012345", "0", "KST-0042", "2023-12-24 00:00:00",
                "2023-12-24 07:30:15", "1", "F02", "02", nullptr, nullptr, nullptr, nullptr, "0",
                nullptr, "50p", nullptr})},
      {"62p", record62p({}),
       makeRow({nullptr, "T01", "03", "00012345", "0", nullptr, "2023-12-24 00:00:00",
                "2023-12-24 07:30:15", "007", nullptr, nullptr, "2", nullptr, nullptr, "15", "0",
                nullptr, "62p", nullptr})},
      // A badge of blanks only is stored as one blank.
      {"40p", record40p({.id = ""}, 'H', "31", '1'),
       makeRow({nullptr, "T01", "31", " ", "0", nullptr, "2023-12-24 00:00:00",
                "2023-12-24 07:30:15", "1", nullptr, nullptr, nullptr, "H", "1", nullptr, "0",
                nullptr, "40p", nullptr})},
      {"62p", record62p({.id = "", .time = "235959"}, "999"),
       makeRow({nullptr, "T01", "03", " ", "0", nullptr, "2023-12-24 00:00:00",
                "2023-12-24 23:59:59", "999", nullptr, nullptr, "2", nullptr, nullptr, "15", "0",
                nullptr, "62p", nullptr})},
  };
  // Each case empties VQS321BEW first, so bookings() holds this case's row alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.record);
    tree_->db().exec("delete from VQS321BEW");
    RunResult run = import(c.type, c.record, "T01", /*debug=*/true);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.console, c.record + "\nunknown\n");
    EXPECT_EQ(log(), logSection(source(c.type), ""));
    // 40p and 50p take running number 1 as the first counted booking; 62p stores "007" from the
    // record and fills no cost centre, key or booking type.
    EXPECT_EQ(tree_->bookings(), std::vector<Row>{c.row});
  }
}

// A NUL byte anywhere in a record makes it one malformed record, reported
// whole as read; the records around it are read as ever.
TEST_P(FixedReaderTest, ARecordHoldingANulByteIsOneMalformedRecord) {
  // The record keeps its length, so the file still passes the size check and only this record is
  // rejected.
  auto withNul = [](std::string record, std::size_t at) {
    record[at] = '\0';
    return record;
  };
  struct Case {
    std::string type, record;
  } cases[] = {
      {"40p", withNul(record40p({.id = "1234"}), 4)},  // the badge 1234 would book another person
      {"40p", withNul(record40p({}), 0)},
      {"40p", withNul(record40p({}, 'K'), 28)},  // a canteen record
      {"50p", withNul(record50p({}), 28)},       // in the cost-centre number
      {"50p", std::string(32, '\0')},
      {"62p", withNul(record62p({}), 12)},  // in the running number
      {"62p", withNul(record62p({}), 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + ::testing::PrintToString(c.record));
    tree_->db().exec("delete from VQS321BEW");
    // Records A and B around the bad one show that reading goes on after it.
    const std::string before = recordOf(c.type, {.id = "A"}), after = recordOf(c.type, {.id = "B"});
    RunResult run = import(c.type, before + c.record + after, "T01", /*debug=*/true);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.console, before + "\n" + c.record + "\nFEHLERHAFTER BUCHUNGSSATZ !!\n" + after + "\nunknown\n");
    EXPECT_EQ(log(), logSection(source(c.type), "\r\nFEHLERHAFTER BUCHUNGSSATZ: " + c.record + "\r\n\r\n"));
    auto rows = bookingsById();
    // Only A and B are stored.
    ASSERT_EQ(rows.size(), 2u) << "nothing of it stored";
    // 62p takes BewLfn from the record, so only the counted formats show that the bad record used
    // no number.
    if (c.type != "62p") {
      EXPECT_EQ(rows["B"][kLfn], "2") << "no running number used";
    }
  }
}

TEST_P(FixedReaderTest, FileSizeChecks) {
  struct Case {
    std::string type;
    std::size_t size;
    std::string log, console;
    int exitStatus;
  } cases[] = {
      {"40p", 28, "Quelldatei(40p): falsche Zeichenanzahl 28\r\n",
       "Quelldatei(40p): unzul\xE4" "ssige Zeichen ???\nQuelldatei(40p): Zeichenanzahl 28\n", 0},
      {"40p", 30, "falsche Satzlaenge der Quelldatei(40p)\r\n",
       "falsche Satzlaenge der Quelldatei(40p)\nQuelldatei(40p): Zeichenanzahl 30\n", 255},
      {"40p", 57, "falsche Satzlaenge der Quelldatei(40p)\r\n",
       "falsche Satzlaenge der Quelldatei(40p)\nQuelldatei(40p): Zeichenanzahl 57\n", 255},
      {"50p", 31, "Quelldatei(50p): falsche Zeichenanzahl 31\r\n",
       "Quelldatei(50p): unzul\xE4" "ssige Zeichen ???\nQuelldatei(50p): Zeichenanzahl 31\n", 0},
      {"50p", 33, "falsche Satzlaenge der Quelldatei(50p)\r\n",
       "falsche Satzlaenge der Quelldatei(50p)\nQuelldatei(50p): Zeichenanzahl 33\n", 255},
      {"50p", 63, "falsche Satzlaenge der Quelldatei(50p)\r\n",
       "falsche Satzlaenge der Quelldatei(50p)\nQuelldatei(50p): Zeichenanzahl 63\n", 255},
      {"62p", 32, "Quelldatei(62p): falsche Zeichenanzahl 32\r\n",
       "Quelldatei(62p): unzul\xE4" "ssige Zeichen ???\nQuelldatei(62p): Zeichenanzahl 32\n", 0},
      {"62p", 34, "falsche Satzlaenge der Quelldatei(62p)\r\n",
       "falsche Satzlaenge der Quelldatei(62p)\nQuelldatei(62p): Zeichenanzahl 34\n", 255},
      {"62p", 65, "falsche Satzlaenge der Quelldatei(62p)\r\n",
       "falsche Satzlaenge der Quelldatei(62p)\nQuelldatei(62p): Zeichenanzahl 65\n", 255},
      // An empty file: only the driver's own line.
      {"40p", 0, "Die Quelldatei ist leer!\r\n", "", 0},
      {"50p", 0, "Die Quelldatei ist leer!\r\n", "", 0},
      {"62p", 0, "Die Quelldatei ist leer!\r\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " of " + std::to_string(c.size) + " bytes");
    // Whole records first: not even those are read from a file of the wrong size.
    const std::string records = recordOf(c.type, {.id = "A"}) + recordOf(c.type, {.id = "B"}) +
                                recordOf(c.type, {.id = "C"});
    // Cuts three whole records to the case's size: 30 is one 40p record plus a byte, 57 two
    // records less one; likewise 33 and 63 for 50p, 34 and 65 for 62p.
    RunResult run = import(c.type, records.substr(0, c.size));
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(log(), logSection(source(c.type), c.log));
    // Not even the whole records at the front of a wrongly sized file are stored.
    EXPECT_TRUE(tree_->bookings().empty());
  }
  // The reader's own result for a file of the wrong size is -1.
  const std::string odd = tree_->writeSource("odd.40p", std::string(30, '1'));
  // Thirty bytes are not a multiple of 29, so the reader itself returns -1.
  EXPECT_EQ(readInProcess(*tree_, "40p", tree_->workDir() + "/" + odd), -1);
}

TEST_P(FixedReaderTest, KeyCodes40p) {
  struct Case {
    char code;
    const char *kze, *tas, *art;
  } cases[] = {
      {'0', "0", "00", "F00"}, {'9', "9", "09", "F09"}, {'A', "A", "10", "F10"},
      {'G', "G", "16", "F16"}, {'H', "H", nullptr, nullptr}, {'a', "a", nullptr, nullptr},
      {'k', "k", nullptr, nullptr}, {'-', "-", nullptr, nullptr}, {' ', " ", nullptr, nullptr},
  };
  // The case's index, "KEY0" to "KEY8", keeps each booking's ID unique.
  auto idOf = [&cases](const Case& c) { return "KEY" + std::to_string(&c - cases); };
  std::string file;
  // All nine records go into one file, so one run covers every code.
  for (const Case& c : cases) file += record40p({.id = idOf(c)}, c.code);
  RunResult run = import("40p", file);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.console, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key code '") + c.code + "'");
    EXPECT_EQ(column(idOf(c), kKze), text(c.kze));
    // Only "0"-"9" and "A"-"G" name a key: "H", lowercase letters, "-" and a blank keep their code
    // in BewKze but get no BewTas or BewArt. "k" is an ordinary booking, as only "K" marks a
    // canteen record.
    EXPECT_EQ(column(idOf(c), kTas), text(c.tas));
    EXPECT_EQ(column(idOf(c), kArt), text(c.art));
  }
}

TEST_P(FixedReaderTest, ReaderCostCentres40p) {
  struct Case {
    std::string reader;
    const char* kst;
  } cases[] = {
      {"01", "KST-0001"}, {"30", "KST-0030"}, {"4x", "KST-0004"}, {" 7", "KST-0007"},
      {"00", nullptr},    {"33", nullptr},    {"-1", nullptr},
      {"31", nullptr},  // the reader's ZlsKst is empty
      {"32", nullptr},  // its cost-centre number has no cost centre
  };
  std::string file;
  // The ID "R" plus the reader number ties each row to its case.
  for (const Case& c : cases) file += record40p({.id = "R" + c.reader}, '1', c.reader);
  RunResult run = import("40p", file);
  EXPECT_EQ(run.exitStatus, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE("reader " + c.reader);
    // BewLID keeps the two characters exactly as written, whether or not a cost centre was found.
    EXPECT_EQ(column("R" + c.reader, kLID), c.reader);
    // "4x" and " 7" are expected to reach readers 4 and 7; "00", "33" and "-1" lie outside readers
    // 1 to 32 and find none.
    EXPECT_EQ(column("R" + c.reader, kKst), text(c.kst));
  }
}

TEST_P(FixedReaderTest, CanteenRecordsTakeNoRunningNumber) {
  RunResult run = import("40p", record40p({.id = "A"}) + record40p({.id = "CANTEEN"}, 'K') +
                                    record40p({.id = "B"}, '2'));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(log(), logSection(source("40p"), ""));
  auto rows = bookingsById();
  // The canteen record goes to the canteen store and is never inserted.
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["A"][kLfn], "1");
  // B gets 2, as the canteen record took no running number between A and B.
  EXPECT_EQ(rows["B"][kLfn], "2");
}

TEST_P(FixedReaderTest, CostCentreAndBookingTypeLookups) {
  // The line setBookingType prints in debug mode, indented by three blanks.
  const std::string notFound = "   ID 00012345: Buchungsart nicht gefunden\n";
  struct Case {
    std::string type, terminal, record;
    const char *kst, *tas, *art;
    std::string message;  // debug mode only
  } cases[] = {
      {"40p", "T01", record40p({}), "KST-0004", "01", "F01", ""},
      {"40p", "T04", record40p({}), nullptr, "01", "???", notFound},
      {"40p", "T01", record40p({}, 'H'), "KST-0004", nullptr, nullptr, ""},
      {"50p", "T01", record50p({}), "KST-0042", "02", "F02", ""},
      {"50p", "T01", record50p({}, "0000999"), "???", "02", "F02", ""},
      {"50p", "T01", record50p({}, "   abc "), "???", "02", "F02", ""},
      {"50p", "T04", record50p({}), "KST-0042", nullptr, nullptr, ""},
      {"50p", "T08", record50p({}), "KST-0042", nullptr, nullptr, ""},
      {"50p", "T09", record50p({}), "KST-0042", "05", "???", notFound},
      {"50p", "T10", record50p({}), "KST-0042", nullptr, "L00", ""},
  };
  // Each case runs twice: in debug mode to see the lookup messages, then quietly to show that
  // neither miss reaches the console or the log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " on " + c.terminal + ": " + c.record);
    tree_->db().exec("delete from VQS321BEW");
    RunResult debugRun = import(c.type, c.record, c.terminal, /*debug=*/true);
    EXPECT_EQ(debugRun.exitStatus, 0);
    EXPECT_EQ(debugRun.console, c.record + "\n" + c.message + "unknown\n");
    EXPECT_EQ(column("00012345", kKst), text(c.kst));
    EXPECT_EQ(column("00012345", kTas), text(c.tas));
    EXPECT_EQ(column("00012345", kArt), text(c.art));

    tree_->db().exec("delete from VQS321BEW");
    RunResult quietRun = import(c.type, c.record, c.terminal);
    EXPECT_EQ(quietRun.console, "");
    EXPECT_EQ(log(), logSection(source(c.type), ""));
  }
}

TEST_P(FixedReaderTest, RunningNumberStartsAgainAfter999) {
  for (std::string type : {"40p", "50p"}) {
    SCOPED_TRACE(type);
    tree_->db().exec("delete from VQS321BEW");
    std::string file;
    // 1001 records, two past the largest running number of 999.
    for (int n = 1; n <= 1001; ++n) file += recordOf(type, {.id = "N" + std::to_string(n)});
    RunResult run = import(type, file);
    EXPECT_EQ(run.exitStatus, 0);
    auto rows = bookingsById();
    EXPECT_EQ(rows.size(), 1001u);
    EXPECT_EQ(rows["N1"][kLfn], "1");
    EXPECT_EQ(rows["N999"][kLfn], "999");
    // After 999 the count starts again at 1, so the 1000th booking gets 1 and the 1001st gets 2.
    EXPECT_EQ(rows["N1000"][kLfn], "1");
    EXPECT_EQ(rows["N1001"][kLfn], "2");
  }
}

// A bad hour, then a bad month, then a duplicate: every failure is reported,
// the file goes on, and the first failure's code is the result.
TEST_P(FixedReaderTest, FailingInsertsAndDuplicate) {
  struct Case {
    std::string type, indent, art, lastLfn;
  } cases[] = {
      {"40p", "   ", "F01", "5"},
      {"50p", "   ", "F02", "5"},
      {"62p", "  ", "", "007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    tree_->db().exec("delete from VQS321BEW");
    // B has hour 25, C month 13, and the fourth record repeats A; only A and D can be stored.
    const std::string file =
        recordOf(c.type, {.id = "A"}) + recordOf(c.type, {.id = "B", .time = "250000"}) +
        recordOf(c.type, {.id = "C", .date = "241323"}) + recordOf(c.type, {.id = "A"}) +
        recordOf(c.type, {.id = "D"});
    RunResult run = import(c.type, file);
    // The exit status shows 255 once any insert has failed, though every record was read.
    EXPECT_EQ(run.exitStatus, 255);
    // Without debug mode only the insert errors reach the console, indented by the format's
    // errorIndent: three blanks for 40p and 50p, two for 62p.
    EXPECT_EQ(run.console, c.indent + "ID B: Insert-Fehler: -1850\n" + c.indent +
                               "ID C: Insert-Fehler: -1843\n");
    auto detail = [&c](const std::string& id, const std::string& day, const std::string& time) {
      // Date and time as setBookingTime built them, unchecked, such as 20231324 for the bad month.
      return "ID: " + id + ", Terminal: T01, Datum: " + day + "000000, Uhrzeit: " + day + time +
             ", Art: " + c.art + "\r\n";
    };
    EXPECT_EQ(log(), logSection(source(c.type),
                                "\r\nInsert-Fehler: -1850\r\n" + detail("B", "20231224", "250000") +
                                    "\r\nInsert-Fehler: -1843\r\n" +
                                    detail("C", "20231324", "073015") +
                                    "ID A: Buchungssatz existiert bereits\r\n" +
                                    detail("A", "20231224", "073015")));
    auto rows = bookingsById();
    EXPECT_EQ(rows.size(), 2u);
    // The running number is taken before inserting, so B, C and the duplicate A each use one and D
    // gets 5; 62p keeps the record's "007".
    EXPECT_EQ(rows["D"][kLfn], c.lastLfn);
    // The reader's result is the first failure's code (the run's exit status
    // can only say 255).
    EXPECT_EQ(readInProcess(*tree_, c.type, tree_->workDir() + "/" + source(c.type)), -1850);

    // A duplicate's console line, in debug mode only, has three blanks for
    // every format.
    const std::string again = recordOf(c.type, {.id = "A"});
    RunResult debugRun = import(c.type, again, "T01", /*debug=*/true);
    // Unlike the insert errors, the duplicate line is indented by three blanks in all three
    // formats.
    EXPECT_EQ(debugRun.console, again + "\n   ID A: Buchungssatz existiert bereits\nunknown\n");
  }
}

// A canteen store that refuses every entry.
class RefusingCanteen : public CanteenStore {
 public:
  // Every entry is refused with the same code, so the message must carry it.
  long storeKantine(const KantinenEintrag&) override { return -1017; }
};

TEST_P(FixedReaderTest, ACanteenRefusalIsReportedInTheLogAndOnTheConsoleInEveryMode) {
  Booking b;
  b.id = "123456789012";
  b.time = "113042";
  tree_->writeSource(source("40p"), record40p(b, 'K', "04", '1'));
  const std::string logPath = testing::testTempPath("canteen.log");
  // Deleting a log left by an earlier run means readFile shows only this run.
  std::remove(logPath.c_str());
  testing::CapturedConsole console;
  RefusingCanteen canteen;
  EXPECT_EQ(readInProcess(*tree_, "40p", tree_->workDir() + "/" + source("40p"), &canteen, logPath, console.file()),
            0) << "a canteen booking never changes the result";
  // The log ends its lines with CR LF, while the console uses LF and a full stop where the log has
  // a colon.
  EXPECT_EQ(testing::readFile(logPath),
            "Kantinendaten konnten nicht eingepflegt werden:\r\n"
            "SQLFehler: -1017 Ausweis: 12345678  Datum/Uhrzeit: 20231224 1130  Bon: 0001!\r\n");
  EXPECT_EQ(console.text(),
            "Kantinendaten konnten nicht eingepflegt werden.\n"
            "SQLFehler: -1017 Ausweis: 12345678  Datum/Uhrzeit: 20231224 1130  Bon: 0001!\n");
}

}  // namespace
}  // namespace brindlecot
