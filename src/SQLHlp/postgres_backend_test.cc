// The server backend on the test command's server: refused connects, its
// codes, the containment of failures inside the run's transaction, a lost
// connection and concurrent runs.
#include "SQLHlp/postgres/pg_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "SQLHlp/db_session.h"
#include "testing/product_tree.h"
#include "tools/admin.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::Row;
using testing::TestBackend;

// Placed at the start of every test and of the fixture's SetUp, before any server database is
// created.
#define REQUIRE_SERVER() BRINDLECOT_REQUIRE_BACKEND(TestBackend::kPostgres)

// Builds the "host:port" part of a "host[:port]/dbname" identifier from the test environment;
// callers append "/" and a database name.
std::string serverAddress() {
  return std::string(std::getenv("BRINDLECOT_TEST_PG_HOST")) + ":" + std::getenv("BRINDLECOT_TEST_PG_PORT");
}

// Each identifier form, and each way a connect can be refused, is mapped to the Oracle code that
// connectSession gives.
TEST(PostgresConnectTest, RefusedConnectsFailWithTheirCode) {
  REQUIRE_SERVER();
  ProductTree tree(TestBackend::kPostgres);
  tree.createDatabase();
  const std::string user = std::getenv("BRINDLECOT_TEST_PG_USER");
  const std::string password = std::getenv("BRINDLECOT_TEST_PG_PASSWORD");
  // The created database's real name is read back, so the identifiers and the service file below
  // name that database.
  std::vector<Row> name = tree.db().query("select current_database()");
  ASSERT_EQ(name.size(), 1u);
  const std::string database = *name[0][0];

  // A service of pg_service.conf, named by its bare name.
  std::string serviceFile = tree.root() + "/pg_service.conf";
  // A service file naming the test server and database, so that the bare name "brindlecot_test"
  // resolves through libpq.
  testing::writeFile(serviceFile, "[brindlecot_test]\nhost=" + std::string(std::getenv("BRINDLECOT_TEST_PG_HOST")) +
                                      "\nport=" + std::getenv("BRINDLECOT_TEST_PG_PORT") + "\ndbname=" +
                                      database + "\n");
  // Reset again after the cases, so that later connects do not look up this file.
  testing::setEnvironment("PGSERVICEFILE", serviceFile.c_str());

  // A code of 0 means the session opened. A port out of range (99999) gives kUnknownDatabase,
  // while a valid port with nothing listening gives kNoListener.
  const struct {
    std::string identifier, user, password;
    int code;
  } cases[] = {
      {serverAddress() + "/" + database, user, password, 0},
      {"brindlecot_test", user, password, 0},
      {"no_such_service", user, password, Status::kUnknownDatabase},
      {"no-such-host.invalid/" + database, user, password, Status::kUnknownDatabase},
      {serverAddress() + "/no_such_database", user, password, Status::kUnknownDatabase},
      {"127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/" + database, user, password,
       Status::kNoListener},
      {serverAddress() + "/" + database, user, password + "x", Status::kLoginDenied},
      {serverAddress() + "/" + database, "no_such_user", password, Status::kLoginDenied},
      {"127.0.0.1:99999/" + database, user, password, Status::kUnknownDatabase},
  };
  // A fresh session for each case; the streamed identifier and user show which case failed.
  for (const auto& c : cases) {
    std::unique_ptr<Session> session;
    EXPECT_EQ(connectSession(c.user, c.password, c.identifier, kSchemaName, &session).sqlcode(), c.code)
        << c.identifier << " as " << c.user;
  }
  testing::setEnvironment("PGSERVICEFILE", nullptr);

  // With the schema gone the login still succeeds, but opening the session then fails with
  // kSchemaMissing.
  tree.db().exec("drop schema vqsystem cascade");
  std::unique_ptr<Session> session;
  EXPECT_EQ(connectSession(user, password, serverAddress() + "/" + database, kSchemaName, &session).sqlcode(),
            Status::kSchemaMissing);
}

// The two `true` flags mark BewDtm and BewUhr as date columns, whose texts Statement::sendable
// passes through toDate. The column order must match the binds of insertWith.
const InsertShape kInsert = {"VQS321BEW",
                            {{"BewTID"}, {"BewIDN"}, {"BewDtm", true}, {"BewUhr", true}, {"BewArt"},
                             {"BewSta"}, {"BewSrc"}}};

// A session of the import tool on a fresh server database.
class PostgresSessionTest : public ::testing::Test {
 protected:
  // Each test gets a new database, so stored rows never carry over between tests.
  void SetUp() override {
    REQUIRE_SERVER();
    tree_ = std::make_unique<ProductTree>(TestBackend::kPostgres);
    tree_->createDatabase();
    open();
  }

  // The statements are reset before the session because each one holds a raw pointer to it.
  void close() {
    insert_.reset();
    xid_.reset();
    session_.reset();
  }

  // Tests call this again after changing the schema, so the insert is prepared against the changed
  // table.
  void open() {
    close();
    ASSERT_TRUE(tree_->openSession(&session_).ok());
    ASSERT_TRUE(session_->prepareInsert(kInsert, &insert_).ok());
    // The server returns NULL here until the transaction has written something, so transactionId()
    // gives "" before the first insert.
    ASSERT_TRUE(session_->prepare("select pg_current_xact_id_if_assigned()::text", &xid_).ok());
  }

  Status insert(std::string_view tid, std::string_view idn, std::string_view uhr = "20231224073015",
                std::string_view art = "F01", long long sta = 0) {
    return insertWith(*insert_, tid, idn, uhr, art, sta);
  }
  static Status insertWith(Statement& statement, std::string_view tid, std::string_view idn,
                           std::string_view uhr = "20231224073015", std::string_view art = "F01",
                           long long sta = 0) {
    // BewDtm is always midnight of the same day, and BewSrc is always "dta".
    BindValue binds[] = {BindValue::Text(tid),  BindValue::Text(idn),   BindValue::Text("20231224000000"),
                         BindValue::Text(uhr),  BindValue::Text(art),   BindValue::Integer(sta),
                         BindValue::Text("dta")};
    return statement.execute(binds);
  }

  // The server's id of the run's transaction: it changes when the
  // transaction is begun anew.
  std::string transactionId() {
    // Empty when the server has assigned no transaction id.
    std::optional<std::string> id;
    EXPECT_TRUE(xid_->selectOne({}, &id).ok());
    return id.value_or("");
  }

  // Read through the tree's own database handle, not through the session under test.
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const Row& row : tree_->db().query("select BewIDN from VQS321BEW order by BewIDN")) ids.push_back(*row[0]);
    return ids;
  }

  std::unique_ptr<ProductTree> tree_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Statement> insert_, xid_;
};

// Each case runs in the same transaction as the first insert, and the same id is expected again at
// the end.
TEST_F(PostgresSessionTest, OrdinaryFailuresFailOnlyThemselvesAndLeaveTheTransactionAlone) {
  ASSERT_EQ(insert("T01", "1000").sqlcode(), 0);
  const std::string xid = transactionId();
  ASSERT_FALSE(xid.empty());

  const std::string wide(31, 'k');
  const struct {
    std::string tid, idn, uhr, art;
    long long sta;
    int code;
  } cases[] = {
      {"T01", "1000", "20231224073015", "F01", 0, Status::kUniqueViolated},
      {"T01", "1001", "20231224073015", "F01", 0, 0},
      {"", "1002", "20231224073015", "F01", 0, 0},
      {"", "1002", "20231224073015", "F02", 0, Status::kUniqueViolated},  // no terminal is one terminal
      {"T01", "", "20231224073015", "F01", 0, Status::kNullIntoNotNull},
      {"T01", "1003", "20231224073015", "F0123", 0, Status::kValueTooLarge},
      {"T01", "1004", "20231224073015", "F  ", 0, 0},
      {"T01", "1005", "20231224073015", "F    ", 0, Status::kValueTooLarge},  // no blank is cut off
      {"T01", "1006", "20231224253015", "F01", 0, Status::kBadHour},
      {"T01", "1007", "20230229073015", "F01", 0, Status::kBadDay},
      {"T01", "1008", "20231224073015", "F01", 70000, -1438},
      {"T01", "1010", "20231224073015", "\x81\x80\xFC", 0, 0},  // three characters, six bytes sent
      {"T01", "1011", "20231224073015", "\x81\x80\xFCx", 0, Status::kValueTooLarge},
      {"T01", std::string("10\0", 3), "20231224073015", "F01", 0, Status::kServerBadCharacter},
      {"T01", "1009", "20231224073015", "F01", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insert(c.tid, c.idn, c.uhr, c.art, c.sta).sqlcode(), c.code) << c.idn << " " << c.art;
  }

  std::unique_ptr<Statement> statement;
  // The ":b2" bind becomes the statement's first parameter, as translateSql numbers binds in
  // order.
  EXPECT_EQ(session_->prepare("select x  from VQSYSTEM.NO_SUCH_TABLE where a=:b2", &statement).sqlcode(),
            Status::kTableMissing);
  EXPECT_EQ(session_->prepare("select nope  from VQSYSTEM.VQS1140TRM where TrmNam=:b2", &statement).sqlcode(),
            Status::kColumnMissing);
  ASSERT_TRUE(session_->prepare("select TrmNam  from VQSYSTEM.VQS1140TRM where TrmMnd=:b3", &statement).ok());
  BindValue notANumber[] = {BindValue::Text("1x")};
  std::optional<std::string> value;
  // The text "1x" cannot be taken by the parameter compared with TrmMnd.
  EXPECT_EQ(statement->selectOne(notANumber, &value).sqlcode(), -1722);

  EXPECT_EQ(transactionId(), xid) << "the server's transaction was never rolled back";
  ASSERT_TRUE(session_->commit().ok());
  // Only rows of the successful cases remain: 1000 from the start, then 1001, 1002, 1004, 1009 and
  // 1010.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"1000", "1001", "1002", "1004", "1009", "1010"}));
  // The trailing blanks of "F  " are kept, and the date texts come back as timestamps.
  EXPECT_EQ(tree_->db().query("select BewArt, BewDtm, BewUhr from VQS321BEW where BewIDN = '1004'"),
            (std::vector<Row>{{"F  ", "2023-12-24 00:00:00", "2023-12-24 07:30:15"}}));
}


// A site whose table has a column of a type without a binary form here: the
// insert's rows go one at a time, each value in its column's form (the
// numeric as text, the timestamps in their binary form).
TEST_F(PostgresSessionTest, AColumnWithoutABinaryFormTakesItsRowsOneAtATime) {
  // The insert is closed and prepared again so that it sees the numeric column.
  close();
  tree_->db().exec("alter table VQS321BEW alter column BewSta type numeric(5)");
  open();
  EXPECT_EQ(insert("T01", "N1", "20231224073015", "F01", 42).sqlcode(), 0);
  EXPECT_EQ(insert("T01", "N1").sqlcode(), Status::kUniqueViolated);
  EXPECT_EQ(insert("T01", "N2", "20231224073015", "F0123").sqlcode(), Status::kValueTooLarge);
  // Six digits do not fit numeric(5), so kValueTooPrecise; -7 below fits.
  EXPECT_EQ(insert("T01", "N3", "20231224073015", "F01", 123456).sqlcode(), Status::kValueTooPrecise);
  // The empty terminal is stored as NULL, and the query below returns the server's UTF-8 bytes
  // rather than the tool's Windows-1252.
  EXPECT_EQ(insert("", "N4", "20231224073016", "\x81\x80", -7).sqlcode(), 0);
  ASSERT_TRUE(session_->commit().ok());
  EXPECT_EQ(tree_->db().query("select BewTID, BewIDN, BewUhr, BewArt, BewSta from VQS321BEW order by BewIDN"),
            (std::vector<Row>{{"T01", "N1", "2023-12-24 07:30:15", "F01", "42"},
                              {std::nullopt, "N4", "2023-12-24 07:30:16", "\xC2\x81\xE2\x82\xAC", "-7"}}));
}

// Each case rebuilds the schema with one site rule that refuses only the id "BAD".
TEST_F(PostgresSessionTest, AnUnforeseenFailureUndoesOnlyItsStatement) {
  const struct {
    const char* name;
    const char* rule;  // what a site added to its database
    int code;
  } cases[] = {
      {"trigger",
       "create function refuse() returns trigger language plpgsql as $$ begin "
       "if new.BewIDN = 'BAD' then raise exception 'refused'; end if; return new; end $$; "
       "create trigger refuse before insert on VQS321BEW for each row execute function refuse()",
       Status::kServerFailure},
      {"check", "alter table VQS321BEW add constraint site_check check (BewIDN <> 'BAD')", -2290},
      {"foreign key",
       "create table site_person (idn varchar(50) primary key); "
       "insert into site_person select 'P' || n from generate_series(0, 299) n; "
       "insert into site_person values ('AFTER'); "
       "alter table VQS321BEW add constraint site_fk foreign key (BewIDN) references site_person",
       -2291},
  };
  // The session is closed first, then the schema is dropped and created anew with the case's rule,
  // and the insert is prepared against it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close();
    tree_->db().exec("drop schema vqsystem cascade");
    tree_->db().exec(kServerSchemaSql);
    tree_->db().exec(c.rule);
    open();
    // Enough rows before the failure, each in a savepoint of its own, to
    // overflow the server's subtransaction cache.
    for (int n = 0; n < 300; ++n) ASSERT_EQ(insert("T01", "P" + std::to_string(n)).sqlcode(), 0);
    // A duplicate is a plain failure here, before the unforeseen one.
    ASSERT_EQ(insert("T01", "P0").sqlcode(), Status::kUniqueViolated);
    const std::string xid = transactionId();
    EXPECT_EQ(insert("T01", "BAD").sqlcode(), c.code);
    EXPECT_EQ(transactionId(), xid) << "the transaction went on";
    EXPECT_EQ(insert("T01", "AFTER").sqlcode(), 0);
    // P299, the last row before the failure, is still there, so nothing earlier was lost.
    EXPECT_EQ(insert("T01", "P299").sqlcode(), Status::kUniqueViolated) << "the rows before are there";
    EXPECT_EQ(insert("T01", "BAD").sqlcode(), c.code) << "a second failure is contained as well";
    ASSERT_TRUE(session_->commit().ok());
    std::vector<std::string> ids = storedIds();
    // 301 rows: P0 to P299 and AFTER. The foreign-key case's site_person table holds exactly those
    // ids, so only BAD is refused.
    EXPECT_EQ(ids.size(), 301u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "AFTER"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "BAD"), 0);
  }
}

// Two sessions on the same table take K1 and K2 crosswise to provoke a deadlock.
TEST_F(PostgresSessionTest, ADeadlockWithAnotherRunCostsNoBooking) {
  std::unique_ptr<Session> other;
  std::unique_ptr<Statement> otherInsert;
  ASSERT_TRUE(tree_->openSession(&other).ok());
  ASSERT_TRUE(other->prepareInsert(kInsert, &otherInsert).ok());
  ASSERT_EQ(insert("T01", "K1").sqlcode(), 0);
  ASSERT_EQ(insertWith(*otherInsert, "T01", "K2").sqlcode(), 0);
  // The other run waits for K1 of this one, which then wants K2. The server
  // ends one of the two statements; that run begins anew, replays what it
  // had stored, tries again and finds the other run's booking. Each run
  // commits as soon as its statement is back, as a run of the tool does.
  Status otherK1, otherCommit;
  // The other session blocks on this session's uncommitted K1 until this session commits.
  std::thread waiting([&] {
    otherK1 = insertWith(*otherInsert, "T01", "K1");
    otherCommit = other->commit();
  });
  // Polls every 10 ms, up to 1000 times, for exactly one connection of this database waiting on a
  // lock. That means the other insert is blocked before K2 closes the cycle.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (tree_->db().query("select pid from pg_stat_activity where datname = current_database() "
                          "and wait_event_type = 'Lock'").size() == 1) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Status thisK2 = insert("T01", "K2");
  // Committing here releases K1, so the waiting thread can finish and join.
  EXPECT_TRUE(session_->commit().ok());
  waiting.join();
  EXPECT_TRUE(otherCommit.ok());
  EXPECT_EQ((std::set<int>{thisK2.sqlcode(), otherK1.sqlcode()}), (std::set<int>{0, Status::kUniqueViolated}))
      << "one statement stored its booking, the other found it stored";
  // Each id is stored exactly once, whichever run the server ended.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"K1", "K2"}));
}

// Ends the server side of every other connection to the test database.
void terminateOtherConnections(testing::TestDatabase& db) {
  // The second argument gives each termination up to 10000 ms. Excluding its own pid keeps the
  // handle used by storedIds.
  db.exec(
      "select pg_terminate_backend(pid, 10000) from pg_stat_activity "
      "where datname = current_database() and pid <> pg_backend_pid()");
}

TEST_F(PostgresSessionTest, ALostConnectionFailsEveryLaterStatementAndTheCommit) {
  ASSERT_EQ(insert("T01", "1").sqlcode(), 0);
  terminateOtherConnections(tree_->db());
  // The first statement after the loss reports kConnectionLost. Session::guard then latches the
  // loss, so later statements and the commit give kTransactionLost.
  EXPECT_EQ(insert("T01", "2").sqlcode(), Status::kConnectionLost);
  EXPECT_FALSE(session_->backend().transactionOpen());
  EXPECT_EQ(insert("T01", "3").sqlcode(), Status::kTransactionLost);
  EXPECT_EQ(session_->commit().sqlcode(), Status::kTransactionLost);
  // Row "1" was never committed, so nothing is stored.
  EXPECT_TRUE(storedIds().empty());
}

}  // namespace
}  // namespace brindlecot
