// Whole runs of the tool on the server where its session meets what others
// do there: a row that another transaction holds, and the site's own
// deferred constraints. Each ends with its code for the booking concerned
// alone; the other bookings are stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::Row;
using testing::RunResult;
using testing::TestBackend;

// Three bookings of terminal T01; the second is the one that fails.
constexpr char kBookings[] =
    "T01,3,200001,20230101,20230101070001,F01,000,SO=1\r\n"
    "T99,3,200002,20230101,20230101070002,F01,000,SO=1\r\n"
    "T01,3,200003,20230101,20230101070003,F01,000,SO=1\r\n";

class ServerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BRINDLECOT_REQUIRE_BACKEND(TestBackend::kPostgres);
    tree_ = std::make_unique<ProductTree>(TestBackend::kPostgres);
    tree_->createDatabase();
    tree_->seedMasterData();
    tree_->writeSource("x.dta", kBookings);
  }

  // The stored ID numbers, in order.
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const Row& row : tree_->db().query("select BewIDN from VQS321BEW order by BewIDN")) ids.push_back(*row[0]);
    return ids;
  }

  // The run failed the second booking alone, with `code`.
  void expectOnlyTheSecondFailed(const RunResult& result, int code) {
    const std::string failure = "Insert-Fehler: " + std::to_string(code);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.console, "   ID 200002: " + failure + "\n");
    EXPECT_NE(tree_->log().find("\r\n" + failure + "\r\nID: 200002, Terminal: T99"), std::string::npos)
        << tree_->log();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"200001", "200003"}));
  }

  std::unique_ptr<ProductTree> tree_;
};

// The run waits for a row that another transaction holds as long as the
// server lets a lock wait (here its database's 1 s; never more than the
// embedded database's busy wait), then fails that booking with -54.
TEST_F(ServerSessionTest, ARowHeldByAnOpenTransactionFailsItsBookingWithResourceBusy) {
  const std::string database = *tree_->db().query("select current_database()")[0][0];
  tree_->db().exec("alter database \"" + database + "\" set lock_timeout = '1s'");
  tree_->db().exec(
      "begin; insert into VQS321BEW (BewTID,BewIDN,BewDtm,BewUhr,BewSrc) "
      "values ('T99','200002','2023-01-01','2023-01-01 07:00:02','dta')");
  RunResult result = tree_->run({"x.dta", "dta", "T01"}, 120);
  tree_->db().exec("rollback");
  expectOnlyTheSecondFailed(result, -54);
}

// A constraint that the site declared deferred is checked at once in the
// run, so a booking that breaks it fails alone, as with any other
// constraint, instead of failing the commit of the whole run.
TEST_F(ServerSessionTest, ADeferredConstraintFailsOnlyTheBookingThatBreaksIt) {
  const struct {
    const char* name;
    const char* schema;
    const char* undo;
    int code;
  } cases[] = {
      {"a deferred foreign key",
       "create table site_terminal (name varchar(255) primary key);"
       "insert into site_terminal values ('T01');"
       "alter table VQS321BEW add constraint bew_terminal foreign key (BewTID) "
       "references site_terminal (name) deferrable initially deferred;",
       "alter table VQS321BEW drop constraint bew_terminal; drop table site_terminal;", -2291},
      {"a deferred constraint trigger",
       "create function site_check() returns trigger language plpgsql as $$ begin "
       "if new.BewTID <> 'T01' then raise exception 'unknown terminal'; end if; return null; end $$;"
       "create constraint trigger site_check after insert on VQS321BEW "
       "deferrable initially deferred for each row execute function site_check();",
       "drop trigger site_check on VQS321BEW; drop function site_check();", -20500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree_->db().exec(c.schema);
    RunResult result = tree_->run({"x.dta", "dta", "T01"}, 120);
    expectOnlyTheSecondFailed(result, c.code);
    // Every rerun stores nothing more and fails the same booking alone.
    EXPECT_EQ(tree_->run({"x.dta", "dta", "T01"}, 120).exitStatus, 255);
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"200001", "200003"}));
    tree_->db().exec(std::string(c.undo) + "truncate VQS321BEW;");
    std::remove(tree_->logPath().c_str());
  }
}

}  // namespace
}  // namespace brindlecot
