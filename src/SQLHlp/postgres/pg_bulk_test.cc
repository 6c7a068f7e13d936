// Whole runs of the tool on the server's bulk path: which statement stored
// the rows (a statement trigger notes whether it was COPY, the stage's
// function, or a plain insert), and
// the exact log, console and exit status, which must be those of storing one
// booking after the other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SQLHlp/postgres/pg_bulk.h"
#include "base/text_util.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::Row;

// Notes, per statement of the run that stored rows, what it was and how many
// rows it stored.
constexpr char kNoteStatements[] =
    "create table site_statements (n serial, kind text, stored bigint, at timestamptz default statement_timestamp()); "
    "create function note_statement() returns trigger language plpgsql as $$ begin "
    "insert into site_statements (kind, stored) select case when current_query() ~ 'brindlecot_store' "
    "then 'stage' when current_query() ~* '\\mcopy\\M' then 'copy' else 'insert' end, count(*) "
    "from new_rows having count(*) > 0; return null; end $$; "
    "create trigger note_statement after insert on VQS321BEW referencing new table as new_rows "
    "for each statement execute function note_statement()";

// Files are sized in batches.
constexpr int kBatch = static_cast<int>(kBatchRows);
const std::string kFull = std::to_string(kBatch), kHalf = std::to_string(kBatch / 2);

std::string bookingId(int i) { return std::to_string(100000 + i); }

std::string bookingTime(int i) { return strprintf("%02d%02d%02d", 7 + i / 3600, i / 60 % 60, i % 60); }

std::string dtaLine(const std::string& id, const std::string& time, const std::string& art = "F01") {
  return "T01,3," + id + ",20231224,20231224" + time + "," + art + ",000,SO=1\r\n";
}

std::string logDetail(const std::string& id, const std::string& time, const std::string& art = "F01") {
  return "ID: " + id + ", Terminal: T01, Datum: 20231224, Uhrzeit: 20231224" + time + ", Art: " + art + "\r\n";
}

class PgBulkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BRINDLECOT_REQUIRE_BACKEND(testing::TestBackend::kPostgres);
    tree_ = std::make_unique<ProductTree>(testing::TestBackend::kPostgres);
    tree_->createDatabase();
    tree_->seedMasterData();
    tree_->db().exec(kNoteStatements);
  }

  // A file of `count` bookings; `replace` changes the ID of some of them.
  std::string file(int count, const std::vector<std::pair<int, std::string>>& replace = {}) {
    std::string content;
    for (int i = 0; i < count; ++i) {
      std::string id = bookingId(i);
      for (const auto& [at, other] : replace) {
        if (at == i) id = other;
      }
      content += dtaLine(id, bookingTime(i));
    }
    return content;
  }

  // (kind, rows stored) of every statement of the run that stored rows, in order.
  std::vector<Row> statements() {
    return tree_->db().query(
        "select kind, sum(stored)::text from site_statements group by at, kind order by min(n)");
  }

  std::size_t stored() { return std::stoul(*tree_->db().query("select count(*) from VQS321BEW")[0][0]); }

  std::unique_ptr<ProductTree> tree_;
};

TEST_F(PgBulkTest, BatchesWithoutDuplicatesAreStoredWholeWithCopy) {
  tree_->writeSource("b.dta", file(kBatch * 5 / 2));
  testing::RunResult result = tree_->run({"b.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(testing::logWithoutTime(tree_->log()), testing::logSection("b.dta", ""));
  EXPECT_EQ(statements(), (std::vector<Row>{{"copy", kFull}, {"copy", kFull}, {"copy", kHalf}}));
  EXPECT_EQ(stored(), kBatch * 5u / 2);
}

TEST_F(PgBulkTest, ADuplicateTheToolCouldNotKnowSendsItsBatchThroughTheStage) {
  // Booking 500 is in the table already; booking 700 repeats booking 100 of
  // the same file.
  tree_->db().exec("insert into VQS321BEW (BewTID, BewIDN, BewUhr, BewDtm, BewSrc) values ('T01', '" +
                   bookingId(500) + "', '2023-12-24 " + bookingTime(500).substr(0, 2) + ":" +
                   bookingTime(500).substr(2, 2) + ":" + bookingTime(500).substr(4) + "', '2023-12-24', 'old')");
  tree_->db().exec("delete from site_statements");
  std::string content = file(kBatch * 5 / 2);
  const std::string line700 = dtaLine(bookingId(700), bookingTime(700));
  content.replace(content.find(line700), line700.size(), dtaLine(bookingId(100), bookingTime(100)));
  tree_->writeSource("d.dta", content);

  testing::RunResult result = tree_->run({"d.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "");
  const std::string body = "ID " + bookingId(500) + ": Buchungssatz existiert bereits\r\n" +
                           logDetail(bookingId(500), bookingTime(500)) + "ID " + bookingId(100) +
                           ": Buchungssatz existiert bereits\r\n" + logDetail(bookingId(100), bookingTime(100));
  EXPECT_EQ(testing::logWithoutTime(tree_->log()), testing::logSection("d.dta", body));
  // The first batch met a key COPY could not foresee and went through the
  // stage; so does the next one, which finds no held key, so the third goes
  // with COPY again.
  EXPECT_EQ(statements(),
            (std::vector<Row>{{"stage", std::to_string(kBatch - 2)}, {"stage", kFull}, {"copy", kHalf}}));
  EXPECT_EQ(stored(), kBatch * 5u / 2 - 1u + 1u - 1u);
}

TEST_F(PgBulkTest, AFileDeliveredAgainStoresOnlyItsNewBookings) {
  tree_->writeSource("first.dta", file(kBatch * 3 / 2));
  ASSERT_EQ(tree_->run({"first.dta", "dta", "T01"}).exitStatus, 0);
  tree_->db().exec("delete from site_statements");
  // The first one and a half batches again, then one batch of new bookings.
  tree_->writeSource("again.dta", file(kBatch * 5 / 2));

  testing::RunResult result = tree_->run({"again.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "");
  std::string body;
  for (int i = 0; i < kBatch * 3 / 2; ++i) {
    body += "ID " + bookingId(i) + ": Buchungssatz existiert bereits\r\n" + logDetail(bookingId(i), bookingTime(i));
  }
  EXPECT_EQ(testing::logWithoutTime(tree_->log()),
            testing::logSection("first.dta", "") + testing::logSection("again.dta", body));
  // The first batch finds every key held (COPY, then the stage, store
  // nothing); the second goes through the stage and stores its other half;
  // so does the third, which finds none held.
  EXPECT_EQ(statements(), (std::vector<Row>{{"stage", kHalf}, {"stage", kHalf}}));
  EXPECT_EQ(stored(), kBatch * 5u / 2);
}

TEST_F(PgBulkTest, ABatchThatOnlyRepeatsTheOneBeforeIsReportedInItsOwnTurn) {
  // The second batch repeats the keys of the first with another booking
  // type: all of it is held, and nothing sent, while the first batch is
  // still on its way; each duplicate is reported with its own record.
  std::string content = file(kBatch), body;
  for (int i = 0; i < kBatch; ++i) {
    content += dtaLine(bookingId(i), bookingTime(i), "F02");
    body += "ID " + bookingId(i) + ": Buchungssatz existiert bereits\r\n" +
            logDetail(bookingId(i), bookingTime(i), "F02");
  }
  tree_->writeSource("twice.dta", content);

  testing::RunResult result = tree_->run({"twice.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(testing::logWithoutTime(tree_->log()), testing::logSection("twice.dta", body));
  EXPECT_EQ(statements(), (std::vector<Row>{{"copy", kFull}}));
  EXPECT_EQ(stored(), static_cast<std::size_t>(kBatch));
}

TEST_F(PgBulkTest, ARowASiteTriggerRefusesIsTheOnlyOneLost) {
  tree_->db().exec(
      "create function site_rule() returns trigger language plpgsql as $$ begin "
      "if new.BewIDN like 'REJECT%' then raise exception 'rejected by the site'; end if; "
      "return new; end $$; "
      "create trigger site_rule before insert on VQS321BEW for each row execute function site_rule()");
  // The refused row is in the middle of the second batch: the first one
  // stays as COPY stored it; the second goes through the stage, which stores
  // every other row of it, and so does the third, which then finds none
  // refused.
  const int refused = kBatch + 400;
  tree_->writeSource("r.dta", file(kBatch * 5 / 2, {{refused, "REJECT1"}}));

  testing::RunResult result = tree_->run({"r.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, "   ID REJECT1: Insert-Fehler: -20500\n");
  EXPECT_EQ(testing::logWithoutTime(tree_->log()),
            testing::logSection("r.dta",
                                "\r\nInsert-Fehler: -20500\r\n" + logDetail("REJECT1", bookingTime(refused))));
  EXPECT_EQ(stored(), kBatch * 5u / 2 - 1u);
  EXPECT_EQ(statements(), (std::vector<Row>{{"copy", kFull}, {"stage", std::to_string(kBatch - 1)}, {"stage", kHalf}}));
}

TEST_F(PgBulkTest, ARefusedRowInABatchWithDuplicatesCostsOnlyItself) {
  tree_->db().exec("alter table VQS321BEW add constraint site_check check (BewIDN not like 'REJECT%')");
  // In the first batch: booking 300 is in the table already, booking 700
  // repeats booking 100, booking 1000 is refused by the site's check.
  tree_->db().exec("insert into VQS321BEW (BewTID, BewIDN, BewUhr, BewDtm, BewSrc) values ('T01', '" +
                   bookingId(300) + "', '2023-12-24 07:05:00', '2023-12-24', 'old')");
  tree_->db().exec("delete from site_statements");
  std::string content = file(kBatch * 3 / 2, {{1000, "REJECT1"}});
  const std::string line700 = dtaLine(bookingId(700), bookingTime(700));
  content.replace(content.find(line700), line700.size(), dtaLine(bookingId(100), bookingTime(100)));
  tree_->writeSource("m.dta", content);

  testing::RunResult result = tree_->run({"m.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, "   ID REJECT1: Insert-Fehler: -2290\n");
  EXPECT_EQ(testing::logWithoutTime(tree_->log()),
            testing::logSection("m.dta", "ID " + bookingId(300) + ": Buchungssatz existiert bereits\r\n" +
                                             logDetail(bookingId(300), bookingTime(300)) + "ID " + bookingId(100) +
                                             ": Buchungssatz existiert bereits\r\n" +
                                             logDetail(bookingId(100), bookingTime(100)) +
                                             "\r\nInsert-Fehler: -2290\r\n" + logDetail("REJECT1", bookingTime(1000))));
  // COPY met the held key first, the stage's function then the refused
  // row; each row of the batch then went in a savepoint of its own, and so
  // did the next batch.
  EXPECT_EQ(statements(), (std::vector<Row>{{"stage", std::to_string(kBatch - 3)}, {"stage", kHalf}}));
  EXPECT_EQ(stored(), kBatch * 3u / 2 - 3u + 1u);
}

TEST_F(PgBulkTest, ARepeatOfARefusedRowsKeyIsStored) {
  // The site refuses booking type F09; booking 1000 has it, and booking
  // 1500 repeats its key with type F01, which the table takes: the repeat
  // stores, as it would after the refused row.
  tree_->db().exec("alter table VQS321BEW add constraint site_check check (BewArt <> 'F09')");
  std::string content = file(kBatch * 3 / 2);
  for (const auto& [at, art] : {std::pair{1000, "F09"}, std::pair{1500, "F01"}}) {
    const std::string line = dtaLine(bookingId(at), bookingTime(at));
    content.replace(content.find(line), line.size(), dtaLine(bookingId(1000), bookingTime(1000), art));
  }
  tree_->writeSource("k.dta", content);

  testing::RunResult result = tree_->run({"k.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.console, "   ID " + bookingId(1000) + ": Insert-Fehler: -2290\n");
  EXPECT_EQ(testing::logWithoutTime(tree_->log()),
            testing::logSection("k.dta", "\r\nInsert-Fehler: -2290\r\n" +
                                             logDetail(bookingId(1000), bookingTime(1000), "F09")));
  EXPECT_EQ(stored(), kBatch * 3u / 2 - 2u + 1u);
  EXPECT_EQ(statements(), (std::vector<Row>{{"stage", std::to_string(kBatch - 1)}, {"stage", kHalf}}));
}

TEST_F(PgBulkTest, ARuleThatRefusesEveryStatementFailsEachBookingOnce) {
  // A statement trigger refuses before any row: no statement names a row,
  // so the stage tries each booking alone, and each fails once.
  tree_->db().exec(
      "create function site_closed() returns trigger language plpgsql as $$ begin "
      "raise exception 'closed'; end $$; "
      "create trigger site_closed before insert on VQS321BEW for each statement execute function site_closed()");
  tree_->writeSource("c.dta", file(3));

  testing::RunResult result = tree_->run({"c.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 255);
  std::string console, body;
  for (int i = 0; i < 3; ++i) {
    console += "   ID " + bookingId(i) + ": Insert-Fehler: -20500\n";
    body += "\r\nInsert-Fehler: -20500\r\n" + logDetail(bookingId(i), bookingTime(i));
  }
  EXPECT_EQ(result.console, console);
  EXPECT_EQ(testing::logWithoutTime(tree_->log()), testing::logSection("c.dta", body));
  EXPECT_EQ(stored(), 0u);
}

TEST_F(PgBulkTest, TwoRunsThatDeadlockStoreEveryBookingOnce) {
  // Each run stores its first half, pauses (a site's trigger sleeps on its
  // PAUSE booking) and then meets the first half of the other: each waits
  // for the other, the server ends one of them, and that run begins anew
  // and stores its batch again once the other one has committed.
  tree_->db().exec(
      "create function site_pause() returns trigger language plpgsql as $$ begin "
      "if new.BewIDN like 'PAUSE%' then perform pg_sleep(1.5); end if; return new; end $$; "
      "create trigger site_pause before insert on VQS321BEW for each row execute function site_pause()");
  std::string low, high;
  for (int i = 0; i < 100; ++i) low += dtaLine(bookingId(i), bookingTime(i));
  for (int i = 100; i < 200; ++i) high += dtaLine(bookingId(i), bookingTime(i));
  tree_->writeSource("a.dta", low + dtaLine("PAUSE1", bookingTime(300)) + high);
  tree_->writeSource("b.dta", high + dtaLine("PAUSE2", bookingTime(301)) + low);

  testing::RunningImport a = tree_->start({"a.dta", "dta", "T01"});
  testing::RunningImport b = tree_->start({"b.dta", "dta", "T01"});
  EXPECT_EQ(a.wait().exitStatus, 0);
  EXPECT_EQ(b.wait().exitStatus, 0);
  EXPECT_EQ(stored(), 202u);
  const std::string log = tree_->log();
  std::size_t held = 0;
  for (std::size_t at = log.find("existiert bereits"); at != std::string::npos; at = log.find("existiert bereits", at + 1)) {
    ++held;
  }
  EXPECT_EQ(held, 200u) << "each booking stored by one run and found held by the other\n" << log;
  std::string deadlocks = "0";
  for (int attempt = 0; attempt < 50 && deadlocks == "0"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    deadlocks = *tree_->db().query("select deadlocks::text from pg_stat_database where datname = current_database()")[0][0];
  }
  EXPECT_NE(deadlocks, "0") << "the runs met in a deadlock";
}

TEST_F(PgBulkTest, ATableWithARuleIsWrittenWithInsertsThatFireIt) {
  tree_->db().exec(
      "create table site_audit (idn varchar(50)); "
      "create rule site_audit as on insert to VQS321BEW do also insert into site_audit values (new.BewIDN)");
  tree_->db().exec("insert into VQS321BEW (BewTID, BewIDN, BewUhr, BewDtm, BewSrc) values ('T01', '" +
                   bookingId(3) + "', '2023-12-24 07:00:03', '2023-12-24', 'old')");
  tree_->db().exec("delete from site_statements; delete from site_audit");
  tree_->writeSource("a.dta", file(1200));

  testing::RunResult result = tree_->run({"a.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(testing::logWithoutTime(tree_->log()),
            testing::logSection("a.dta", "ID " + bookingId(3) + ": Buchungssatz existiert bereits\r\n" +
                                             logDetail(bookingId(3), bookingTime(3))));
  EXPECT_EQ(stored(), 1200u);
  EXPECT_EQ(*tree_->db().query("select count(*) from site_audit")[0][0], "1199") << "the rule fired for each row";
  EXPECT_EQ(statements(), (std::vector<Row>{{"stage", "1199"}}));
}

}  // namespace
}  // namespace brindlecot
