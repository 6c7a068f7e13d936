// The server backend: its error mapping and connect identifiers, and, on the
// test command's server, its codes, the containment of failures inside the
// run's transaction, a lost connection and concurrent runs.
#include "SQLHlp/postgres_backend.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
using testing::RunResult;
using testing::TestBackend;

TEST(PostgresStatusTest, SqlStatesHaveOracleCodes) {
  const struct {
    const char* sqlstate;
    int code;
  } cases[] = {
      {"23505", -1},     {"42P01", -942},   {"42703", -904},   {"23502", -1400},
      {"22001", -12899}, {"3F000", -1435},  {"23503", -2291},  {"23514", -2290},
      {"28P01", -1017},  {"28000", -1017},  {"3D000", -12154}, {"42501", -1031},
      {"22P02", -1722},  {"22003", -1438},  {"40P01", -60},    {"55P03", -54},
      {"53100", -1653},  {"57P01", -3113},  {"08006", -3113},  {"08000", -3113},
      {"22P05", kPgBadCharacter},           {"P0001", kPgOtherFailure},
      {"XX000", kPgOtherFailure},           {"", kPgOtherFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postgresStatus(c.sqlstate, "detail").sqlcode(), c.code) << c.sqlstate;
  }
  EXPECT_EQ(postgresStatus("23505", "key exists").detail(), "key exists");
}

TEST(PostgresStatusTest, RefusedConnectsHaveOracleCodes) {
  const struct {
    const char* message;
    int code;
  } cases[] = {
      {"could not translate host name \"db.invalid\" to address: Name or service not known", -12154},
      {"definition of service \"payroll\" not found", -12154},
      {"service file \"/etc/postgresql-common/pg_service.conf\" not found", -12154},
      {"connection to server at \"127.0.0.1\", port 5 failed: FATAL:  database \"x\" does not exist", -12154},
      {"connection to server at \"localhost\" (::1), port 5 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?",
       -12541},
      {"connection to server at \"h\", port 5 failed: FATAL:  password authentication failed for user \"u\"",
       -1017},
      {"connection to server at \"h\", port 5 failed: fe_sendauth: no password supplied", -1017},
      {"connection to server at \"h\", port 5 failed: FATAL:  role \"u\" does not exist", -1017},
      {"connection to server at \"h\", port 5 failed: timeout expired", -12170},
      {"connection to server at \"h\", port 5 failed: FATAL:  sorry, too many clients already", -12516},
      {"something nobody foresaw", kPgOtherFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postgresConnectStatus(c.message).sqlcode(), c.code) << c.message;
  }
}

TEST(PostgresConnectKeywordsTest, EasyConnectOrServiceName) {
  using Keys = std::map<std::string, std::string>;
  const struct {
    const char* identifier;
    bool ok;
    Keys expected;  // host, port, dbname, service
  } cases[] = {
      {"db.example.org/zeit", true, {{"host", "db.example.org"}, {"dbname", "zeit"}}},
      {"db.example.org:5433/zeit", true, {{"host", "db.example.org"}, {"port", "5433"}, {"dbname", "zeit"}}},
      {"//10.1.2.3:5432/zeit", true, {{"host", "10.1.2.3"}, {"port", "5432"}, {"dbname", "zeit"}}},
      {"[::1]:6000/zeit", true, {{"host", "::1"}, {"port", "6000"}, {"dbname", "zeit"}}},
      {"[fe80::1]/zeit", true, {{"host", "fe80::1"}, {"dbname", "zeit"}}},
      {"zeitserver", true, {{"service", "zeitserver"}}},
      {"host:0/zeit", false, {}},
      {"host:65536/zeit", false, {}},
      {"host:54x/zeit", false, {}},
      {"host:/zeit", false, {}},
      {":5432/zeit", false, {}},
      {"host/", false, {}},
      {"host/a/b", false, {}},
      {"[::1/zeit", false, {}},
      {"[::1]x/zeit", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    PgKeywords keywords;
    std::string error;
    ASSERT_EQ(postgresConnectKeywords(c.identifier, "u", "p", &keywords, &error), c.ok) << c.identifier;
    if (!c.ok) {
      EXPECT_NE(error.find(c.identifier), std::string::npos) << error;
      continue;
    }
    Keys target;
    Keys all(keywords.begin(), keywords.end());
    for (const char* key : {"host", "port", "dbname", "service"}) {
      if (all.count(key)) target[key] = all[key];
    }
    EXPECT_EQ(target, c.expected) << c.identifier;
    EXPECT_EQ(all["user"], "u");
    EXPECT_EQ(all["password"], "p");
    EXPECT_EQ(all["client_encoding"], "WIN1252");
  }
  PgKeywords keywords;
  std::string error;
  ASSERT_TRUE(postgresConnectKeywords("h/d", "", "", &keywords, &error));
  for (const auto& [key, value] : keywords) {
    EXPECT_NE(key, "user") << "an empty LOGIN leaves the user to libpq";
    EXPECT_NE(key, "password");
  }
}

#define REQUIRE_SERVER() BRINDLECOT_REQUIRE_BACKEND(TestBackend::kPostgres)

std::string serverAddress() {
  return std::string(std::getenv("BRINDLECOT_TEST_PG_HOST")) + ":" + std::getenv("BRINDLECOT_TEST_PG_PORT");
}

// A loopback port that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(PostgresConnectTest, RefusedConnectsFailWithTheirCode) {
  REQUIRE_SERVER();
  ProductTree tree(TestBackend::kPostgres);
  tree.createDatabase();
  const std::string user = std::getenv("BRINDLECOT_TEST_PG_USER");
  const std::string password = std::getenv("BRINDLECOT_TEST_PG_PASSWORD");
  std::vector<Row> name = tree.db().query("select current_database()");
  ASSERT_EQ(name.size(), 1u);
  const std::string database = *name[0][0];

  // A service of pg_service.conf, named by its bare name.
  std::string serviceFile = tree.root() + "/pg_service.conf";
  testing::writeFile(serviceFile, "[brindlecot_test]\nhost=" + std::string(std::getenv("BRINDLECOT_TEST_PG_HOST")) +
                                      "\nport=" + std::getenv("BRINDLECOT_TEST_PG_PORT") + "\ndbname=" +
                                      database + "\n");
  ::setenv("PGSERVICEFILE", serviceFile.c_str(), 1);

  const struct {
    std::string identifier, user, password;
    int code;
  } cases[] = {
      {serverAddress() + "/" + database, user, password, 0},
      {"brindlecot_test", user, password, 0},
      {"no_such_service", user, password, Status::kUnknownDatabase},
      {"no-such-host.invalid/" + database, user, password, Status::kUnknownDatabase},
      {serverAddress() + "/no_such_database", user, password, Status::kUnknownDatabase},
      {"127.0.0.1:" + std::to_string(closedPort()) + "/" + database, user, password, Status::kNoListener},
      {serverAddress() + "/" + database, user, password + "x", Status::kLoginDenied},
      {serverAddress() + "/" + database, "no_such_user", password, Status::kLoginDenied},
      {"127.0.0.1:99999/" + database, user, password, Status::kUnknownDatabase},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Session> session;
    EXPECT_EQ(connectSession(c.user, c.password, c.identifier, kSchemaName, &session).sqlcode(), c.code)
        << c.identifier << " as " << c.user;
  }
  ::unsetenv("PGSERVICEFILE");

  tree.db().exec("drop schema vqsystem cascade");
  std::unique_ptr<Session> session;
  EXPECT_EQ(connectSession(user, password, serverAddress() + "/" + database, kSchemaName, &session).sqlcode(),
            Status::kSchemaMissing);
}

constexpr char kInsert[] =
    "insert into VQSYSTEM.VQS321BEW (BewTID,BewIDN,BewDtm,BewUhr,BewArt,BewSta,BewSrc) values "
    "(:b0,:b1,to_date(:b2,'yyyymmddhh24miss'),to_date(:b3,'yyyymmddhh24miss'),:b4,:b5,:b6)";

// A session of the import tool on a fresh server database.
class PostgresSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER();
    tree_ = std::make_unique<ProductTree>(TestBackend::kPostgres);
    tree_->createDatabase();
    open();
  }

  void close() {
    insert_.reset();
    xid_.reset();
    session_.reset();
  }

  void open() {
    close();
    ASSERT_TRUE(tree_->openSession(&session_).ok());
    ASSERT_TRUE(session_->prepare(kInsert, &insert_).ok());
    ASSERT_TRUE(session_->prepare("select pg_current_xact_id_if_assigned()::text", &xid_).ok());
  }

  Status insert(std::string_view tid, std::string_view idn, std::string_view uhr = "20231224073015",
                std::string_view art = "F01", long long sta = 0) {
    return insertWith(*insert_, tid, idn, uhr, art, sta);
  }
  static Status insertWith(Statement& statement, std::string_view tid, std::string_view idn,
                           std::string_view uhr = "20231224073015", std::string_view art = "F01",
                           long long sta = 0) {
    BindValue binds[] = {BindValue::Text(tid),  BindValue::Text(idn),   BindValue::Text("20231224000000"),
                         BindValue::Text(uhr),  BindValue::Text(art),   BindValue::Integer(sta),
                         BindValue::Text("dta")};
    return statement.execute(binds);
  }

  // The server's id of the run's transaction: it changes when the
  // transaction is begun anew.
  std::string transactionId() {
    std::optional<std::string> id;
    EXPECT_TRUE(xid_->selectOne({}, &id).ok());
    return id.value_or("");
  }

  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const Row& row : tree_->db().query("select BewIDN from VQS321BEW order by BewIDN")) ids.push_back(*row[0]);
    return ids;
  }

  std::unique_ptr<ProductTree> tree_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Statement> insert_, xid_;
};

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
      {"T01", std::string("10\x81", 3), "20231224073015", "F01", 0, kPgBadCharacter},
      {"T01", std::string("10\0", 3), "20231224073015", "F01", 0, kPgBadCharacter},
      {"T01", "1009", "20231224073015", "F01", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insert(c.tid, c.idn, c.uhr, c.art, c.sta).sqlcode(), c.code) << c.idn << " " << c.art;
  }

  std::unique_ptr<Statement> statement;
  EXPECT_EQ(session_->prepare("select x  from VQSYSTEM.NO_SUCH_TABLE where a=:b2", &statement).sqlcode(),
            Status::kTableMissing);
  EXPECT_EQ(session_->prepare("select nope  from VQSYSTEM.VQS1140TRM where TrmNam=:b2", &statement).sqlcode(),
            Status::kColumnMissing);
  ASSERT_TRUE(session_->prepare("select TrmNam  from VQSYSTEM.VQS1140TRM where TrmMnd=:b3", &statement).ok());
  BindValue notANumber[] = {BindValue::Text("1x")};
  std::optional<std::string> value;
  EXPECT_EQ(statement->selectOne(notANumber, &value).sqlcode(), -1722);

  EXPECT_EQ(transactionId(), xid) << "the server's transaction was never rolled back";
  ASSERT_TRUE(session_->commit().ok());
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"1000", "1001", "1002", "1004", "1009"}));
  EXPECT_EQ(tree_->db().query("select BewArt, BewDtm, BewUhr from VQS321BEW where BewIDN = '1004'"),
            (std::vector<Row>{{"F  ", "2023-12-24 00:00:00", "2023-12-24 07:30:15"}}));
}

TEST_F(PostgresSessionTest, ATextIsStoredAsTheSameCharacters) {
  const std::string text = "\xE4\x80\xDF";  // ä € ß in the source files' encoding
  ASSERT_EQ(insert("T01", text).sqlcode(), 0);
  ASSERT_TRUE(session_->commit().ok());
  EXPECT_EQ(storedIds(), (std::vector<std::string>{text}));
  tree_->db().exec("set client_encoding to 'UTF8'");
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"\xC3\xA4\xE2\x82\xAC\xC3\x9F"}));
}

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
       kPgOtherFailure},
      {"check", "alter table VQS321BEW add constraint site_check check (BewIDN <> 'BAD')", -2290},
      {"foreign key",
       "create table site_person (idn varchar(50) primary key); "
       "insert into site_person select 'P' || n from generate_series(0, 299) n; "
       "insert into site_person values ('AFTER'); "
       "alter table VQS321BEW add constraint site_fk foreign key (BewIDN) references site_person",
       -2291},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close();
    tree_->db().exec("drop schema vqsystem cascade");
    tree_->db().exec(kServerSchemaSql);
    tree_->db().exec(c.rule);
    open();
    // Enough rows before the failure that a savepoint per row would have
    // overflowed the server's subtransaction cache.
    for (int n = 0; n < 300; ++n) ASSERT_EQ(insert("T01", "P" + std::to_string(n)).sqlcode(), 0);
    ASSERT_EQ(insert("T01", "P0").sqlcode(), Status::kUniqueViolated);
    const std::string xid = transactionId();
    EXPECT_EQ(insert("T01", "BAD").sqlcode(), c.code);
    EXPECT_NE(transactionId(), xid) << "begun anew";
    EXPECT_EQ(insert("T01", "AFTER").sqlcode(), 0);
    EXPECT_EQ(insert("T01", "P299").sqlcode(), Status::kUniqueViolated) << "the replayed rows are there";
    EXPECT_EQ(insert("T01", "BAD").sqlcode(), c.code) << "a second failure is contained as well";
    ASSERT_TRUE(session_->commit().ok());
    std::vector<std::string> ids = storedIds();
    EXPECT_EQ(ids.size(), 301u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "AFTER"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "BAD"), 0);
  }
}

TEST_F(PostgresSessionTest, ADeadlockWithAnotherRunCostsNoBooking) {
  std::unique_ptr<Session> other;
  std::unique_ptr<Statement> otherInsert;
  ASSERT_TRUE(tree_->openSession(&other).ok());
  ASSERT_TRUE(other->prepare(kInsert, &otherInsert).ok());
  ASSERT_EQ(insert("T01", "K1").sqlcode(), 0);
  ASSERT_EQ(insertWith(*otherInsert, "T01", "K2").sqlcode(), 0);
  // The other run waits for K1 of this one, which then wants K2. The server
  // ends one of the two statements; that run begins anew, replays what it
  // had stored, tries again and finds the other run's booking. Each run
  // commits as soon as its statement is back, as a run of the tool does.
  Status otherK1, otherCommit;
  std::thread waiting([&] {
    otherK1 = insertWith(*otherInsert, "T01", "K1");
    otherCommit = other->commit();
  });
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (tree_->db().query("select pid from pg_stat_activity where datname = current_database() "
                          "and wait_event_type = 'Lock'").size() == 1) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Status thisK2 = insert("T01", "K2");
  EXPECT_TRUE(session_->commit().ok());
  waiting.join();
  EXPECT_TRUE(otherCommit.ok());
  EXPECT_EQ((std::set<int>{thisK2.sqlcode(), otherK1.sqlcode()}), (std::set<int>{0, Status::kUniqueViolated}))
      << "one statement stored its booking, the other found it stored";
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"K1", "K2"}));
}

// Ends the server side of every other connection to the test database.
void terminateOtherConnections(testing::TestDatabase& db) {
  db.exec(
      "select pg_terminate_backend(pid, 10000) from pg_stat_activity "
      "where datname = current_database() and pid <> pg_backend_pid()");
}

TEST_F(PostgresSessionTest, ALostConnectionFailsEveryLaterStatementAndTheCommit) {
  ASSERT_EQ(insert("T01", "1").sqlcode(), 0);
  terminateOtherConnections(tree_->db());
  EXPECT_EQ(insert("T01", "2").sqlcode(), kPgConnectionLost);
  EXPECT_FALSE(session_->backend().transactionOpen());
  EXPECT_EQ(insert("T01", "3").sqlcode(), Session::kTransactionLost);
  EXPECT_EQ(session_->commit().sqlcode(), Session::kTransactionLost);
  EXPECT_TRUE(storedIds().empty());
}

// A dta file of `count` (at most a day's seconds) bookings of terminal T01,
// one second apart.
std::string dtaFile(int count) {
  std::string content;
  for (int n = 0; n < count; ++n) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d", n / 3600 % 24, n / 60 % 60, n % 60);
    content += "T01,3," + std::to_string(100000 + n) + ",20230101,20230101" + time + ",F01,000,SO=1\r\n";
  }
  return content;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(PostgresRunTest, ALostConnectionFailsTheRestOfTheRunAndARerunStoresEverything) {
  REQUIRE_SERVER();
  ProductTree tree(TestBackend::kPostgres);
  tree.createDatabase();
  tree.seedMasterData();
  constexpr int kBookings = 100000;
  tree.writeSource("big.dta", dtaFile(kBookings));

  testing::RunningImport running = tree.start({"big.dta", "dta", "T01"});
  // Wait until the import has written rows, then cut its connection.
  bool cut = false;
  for (int attempt = 0; attempt < 6000 && !cut; ++attempt) {
    std::vector<Row> writing = tree.db().query(
        "select pid from pg_stat_activity where datname = current_database() "
        "and pid <> pg_backend_pid() and backend_xid is not null");
    if (!writing.empty()) {
      tree.db().exec("select pg_terminate_backend(" + *writing[0][0] + ")");
      cut = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  RunResult result = running.wait();
  ASSERT_TRUE(cut) << "the import never wrote; it ended with " << result.exitStatus << ":\n"
                   << result.console.substr(0, 2000);
  EXPECT_EQ(result.exitStatus, 255);
  std::size_t failures = countOf(result.console, "Insert-Fehler: -");
  EXPECT_EQ(failures, countOf(result.console, "Insert-Fehler:")) << "every code is negative";
  // The remaining bookings are reported; a cut after the last insert
  // leaves only the commit to fail.
  const bool lastReported =
      result.console.find("ID " + std::to_string(100000 + kBookings - 1) + ": Insert-Fehler: -") != std::string::npos;
  const bool commitFailed = result.console.find("Datenbank-Commit fehlgeschlagen, Fehler: -") != std::string::npos;
  EXPECT_TRUE(lastReported || commitFailed) << result.console.substr(result.console.size() > 500 ? result.console.size() - 500 : 0);
  EXPECT_TRUE(tree.bookings().empty()) << "nothing of the run is committed";

  result = tree.run({"big.dta", "dta", "T01"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(tree.bookings().size(), static_cast<std::size_t>(kBookings));
}

}  // namespace
}  // namespace brindlecot
