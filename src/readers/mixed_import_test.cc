// A long dta file that mixes everything a run can meet — ordinary bookings,
// duplicates within the file, bookings the database refuses (a bad time, a
// site's own rule), canteen bookings — imported on every backend. However a
// backend speeds the import up (the server backend sends many inserts before
// it reads their outcomes), the stored rows, the log, the console and the
// exit status must be those of handling one record after the other, which
// this test works out record by record. The dry run (brindlecot-admin check)
// and the run record must see the same outcomes, in the records' order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "run/run_record.h"
#include "base/text_util.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::Row;
using testing::TestBackend;

enum class Kind { kOrdinary, kDuplicate, kBadHour, kSiteRule, kCanteen };

struct Record {
  Kind kind = Kind::kOrdinary;
  std::string id;
  std::string time;  // hhmmss
};

constexpr int kRecords = 3000;

// Failures and duplicates stand in the middle of long runs of ordinary
// bookings, in several of the batches a server backend sends at once.
std::vector<Record> mixedRecords() {
  std::vector<Record> records;
  for (int i = 0; i < kRecords; ++i) {
    Record r;
    r.id = std::to_string(100000 + i);
    r.time = strprintf("07%02d%02d", i / 60, i % 60);
    if (i % 97 == 50) r.kind = Kind::kCanteen;
    if (i % 113 == 60 && records.back().kind == Kind::kOrdinary) {
      r = records.back();
      r.kind = Kind::kDuplicate;
    }
    if (i == 1200 || i == 2100) {
      r.kind = Kind::kBadHour;
      r.time = "25" + r.time.substr(2);
    }
    if (i == 1500 || i == 2700) {
      r.kind = Kind::kSiteRule;
      r.id = "REJECT" + r.id;
    }
    records.push_back(r);
  }
  return records;
}

std::string dtaLine(const Record& r) {
  const bool canteen = r.kind == Kind::kCanteen;
  return "T01,3," + r.id + ",20231224,20231224" + r.time + "," + (canteen ? "K01" : "F01") + ",000," +
         (canteen ? "SO=37136" : "SO=1") + "\r\n";
}

class MixedImportTest : public testing::SeededTreeTest {
 protected:
  void SetUp() override {
    SeededTreeTest::SetUp();
    if (IsSkipped()) return;
    // A rule of the site's own that the import cannot foresee.
    if (GetParam() == TestBackend::kSqlite) {
      tree_->db().exec(
          "create trigger site_rule before insert on VQS321BEW when NEW.BewIDN like 'REJECT%' "
          "begin select raise(abort, 'rejected by the site'); end;");
      siteRuleCode_ = -20119;  // SQLITE_CONSTRAINT
    } else {
      tree_->db().exec(
          "create function site_rule() returns trigger language plpgsql as $$ begin "
          "if new.BewIDN like 'REJECT%' then raise exception 'rejected by the site'; end if; "
          "return new; end $$;"
          "create trigger site_rule before insert on VQS321BEW for each row execute function site_rule();");
      siteRuleCode_ = -20500;  // any other server failure
    }
  }

  int siteRuleCode_ = 0;
};

TEST_P(MixedImportTest, OutcomesAreThoseOfOneRecordAfterTheOther) {
  const std::vector<Record> records = mixedRecords();
  std::string content, logBody, console;
  std::map<std::string, std::string> storedLfn;
  int lfn = 0;
  for (const Record& r : records) {
    content += dtaLine(r);
    if (r.kind == Kind::kCanteen) continue;
    lfn = lfn == 999 ? 1 : lfn + 1;
    const std::string detail = "ID: " + r.id + ", Terminal: T01, Datum: 20231224, Uhrzeit: 20231224" +
                               r.time + ", Art: F01\r\n";
    const int code = r.kind == Kind::kBadHour ? -1850 : siteRuleCode_;
    switch (r.kind) {
      case Kind::kOrdinary:
        storedLfn[r.id] = std::to_string(lfn);
        break;
      case Kind::kDuplicate:
        logBody += "ID " + r.id + ": Buchungssatz existiert bereits\r\n" + detail;
        break;
      default:
        logBody += "\r\nInsert-Fehler: " + std::to_string(code) + "\r\n" + detail;
        console += "   ID " + r.id + ": Insert-Fehler: " + std::to_string(code) + "\n";
    }
  }
  tree_->writeSource("mixed.dta", content);

  testing::RunResult result = tree_->run({"mixed.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, console);
  EXPECT_EQ(testing::logWithoutTime(tree_->log()), testing::logSection("mixed.dta", logBody));
  std::map<std::string, std::string> stored;
  for (const Row& row : tree_->db().query("select BewIDN, BewLfn from VQS321BEW")) stored[*row[0]] = *row[1];
  EXPECT_EQ(stored, storedLfn);
}

TEST_P(MixedImportTest, TheDryRunAndTheRunRecordTellEachRecordsOutcome) {
  const std::vector<Record> records = mixedRecords();
  std::string content, report;
  RunRecord expected;
  expected.failed = 0;
  for (const Record& r : records) {
    content += dtaLine(r);
    ++expected.read;
    report += "record " + std::to_string(expected.read) + ": ID " + r.id + ": ";
    switch (r.kind) {
      case Kind::kOrdinary:
        ++expected.stored;
        report += "would be stored\n";
        break;
      case Kind::kDuplicate:
        ++expected.duplicates;
        report += "duplicate, stored already\n";
        break;
      case Kind::kCanteen:
        ++expected.canteen;
        report += "canteen booking, handed to the canteen store\n";
        break;
      case Kind::kBadHour:
        if (!expected.firstFailure) expected.firstFailure = -1850;
        ++expected.failed;
        report += "would fail with -1850 (the date or time is not valid)\n";
        break;
      case Kind::kSiteRule:
        ++expected.failed;
        report += "would fail with " + std::to_string(siteRuleCode_) +
                  (GetParam() == TestBackend::kSqlite ? " (a failure the embedded database reported)\n"
                                                      : " (a failure the server reported)\n");
        break;
    }
  }
  tree_->writeSource("mixed.dta", content);

  testing::RunResult check = tree_->runAdmin({"check", "mixed.dta", "dta", "T01"});
  EXPECT_EQ(check.exitStatus, 1);
  // The report after its lines on the database and the terminal.
  const std::size_t firstRecord = check.console.find("record 1: ");
  ASSERT_NE(firstRecord, std::string::npos) << check.console;
  EXPECT_EQ(check.console.substr(firstRecord),
            report +
                strprintf("summary: %d records read: %lld would be stored, %lld duplicates, 0 malformed, "
                          "%lld canteen, %lld failed; booking type not found 0, cost centre not found 0, "
                          "lookup failed 0\n",
                          kRecords, static_cast<long long>(expected.stored),
                          static_cast<long long>(expected.duplicates),
                          static_cast<long long>(expected.canteen),
                          static_cast<long long>(expected.failed)) +
                "nothing was stored (rolled back); the run log was not written\n");
  EXPECT_TRUE(tree_->bookings().empty());
  EXPECT_FALSE(std::filesystem::exists(tree_->logPath()));
  EXPECT_FALSE(std::filesystem::exists(tree_->paths().runRecords));

  ASSERT_EQ(tree_->run({"mixed.dta", "dta", "T01"}).exitStatus, 255);
  RunRecord recorded;
  const std::string line = testing::readFile(tree_->paths().runRecords);
  ASSERT_TRUE(line.ends_with("\n"));
  ASSERT_TRUE(parseRunRecord(line.substr(0, line.size() - 1), &recorded)) << line;
  EXPECT_EQ(recorded.read, expected.read);
  EXPECT_EQ(recorded.stored, expected.stored);
  EXPECT_EQ(recorded.duplicates, expected.duplicates);
  EXPECT_EQ(recorded.canteen, expected.canteen);
  EXPECT_EQ(recorded.failed, expected.failed);
  EXPECT_EQ(recorded.firstFailure, expected.firstFailure);
  EXPECT_EQ(recorded.exitStatus, 255);
  EXPECT_EQ(recorded.backend, GetParam() == TestBackend::kSqlite ? "sqlite" : "postgres");
  EXPECT_EQ(static_cast<std::int64_t>(tree_->bookings().size()), expected.stored);
}

INSTANTIATE_TEST_SUITE_P(Backends, MixedImportTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

}  // namespace
}  // namespace brindlecot
