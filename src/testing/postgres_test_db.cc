// Test databases on the server that the test command started. The schema is
// created once per test process, with the administration command's own
// function, in a template database; every test database is a copy of it, so
// a test costs one CREATE DATABASE.
#include "testing/postgres_test_db.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>

#include "SQLHlp/postgres/pg_backend.h"
#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_status.h"
#include "SQLHlp/server_backend.h"
#include "tools/admin.h"

namespace brindlecot::testing {
namespace {

// The test programs' own sessions on a server use the backend linked in;
// the server module is loaded by the runs of the built programs.
[[maybe_unused]] const bool kLinkedBackend = (useLinkedServerBackend(openPostgresBackend), true);

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string serverHost() { return env("BRINDLECOT_TEST_PG_HOST", "127.0.0.1"); }
std::string serverPort() { return env("BRINDLECOT_TEST_PG_PORT", "5432"); }
std::string serverUser() { return env("BRINDLECOT_TEST_PG_USER", "postgres"); }
std::string serverPassword() { return env("BRINDLECOT_TEST_PG_PASSWORD", ""); }

// A connection to `database` as the test user. `testSession` makes it look
// like the fixture's SQLite connection: plain table names reach vqsystem,
// texts are UTF-8, dates read as 'YYYY-MM-DD HH:MM:SS'.
PgConnection connectTo(const std::string& database, bool testSession) {
  PgKeywords keywords = {{"host", serverHost()}, {"port", serverPort()}, {"dbname", database},
                         {"user", serverUser()}, {"password", serverPassword()}};
  if (testSession) {
    keywords.emplace_back("options", "-c search_path=vqsystem -c DateStyle=ISO");
    keywords.emplace_back("client_encoding", "UTF8");
  }
  PgConnection conn;
  Status status = connectPostgres(keywords, &conn);
  if (!status.ok()) ADD_FAILURE() << "cannot connect to " << database << ": " << status.toString();
  if (conn) PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

bool run(PGconn* conn, const std::string& sql) {
  if (conn == nullptr) return false;
  PGresult* result = PQexec(conn, sql.c_str());
  ExecStatusType state = PQresultStatus(result);
  PQclear(result);
  if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK) return true;
  ADD_FAILURE() << "sql failed: " << PQerrorMessage(conn) << "\n" << sql;
  return false;
}

class PostgresTestDatabase : public TestDatabase {
 public:
  explicit PostgresTestDatabase(const std::string& database) : conn_(connectTo(database, true)) {}

  void exec(std::string_view sql) override { run(conn_.get(), std::string(sql)); }

  std::vector<Row> query(std::string_view sql) override {
    std::vector<Row> rows;
    if (!conn_) return rows;
    PGresult* result = PQexec(conn_.get(), std::string(sql).c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << "query failed: " << PQerrorMessage(conn_.get()) << "\n" << sql;
    } else {
      for (int row = 0; row < PQntuples(result); ++row) {
        Row values;
        for (int column = 0; column < PQnfields(result); ++column) {
          if (PQgetisnull(result, row, column)) {
            values.emplace_back();
          } else {
            values.emplace_back(std::string(PQgetvalue(result, row, column),
                                            static_cast<std::size_t>(PQgetlength(result, row, column))));
          }
        }
        rows.push_back(std::move(values));
      }
    }
    PQclear(result);
    return rows;
  }

 private:
  PgConnection conn_;
};

// The template of this process's test databases.
class TemplateDatabase {
 public:
  void drop() {
    if (!name_.empty()) dropDatabase(name_);
    name_.clear();
  }

  // The template's name, made on first use; "" when it cannot be made.
  const std::string& name() {
    if (!name_.empty() || failed_) return name_;
    std::string name = "bt_tpl_" + std::to_string(processId());
    PgConnection admin = connectTo("postgres", false);
    failed_ = !run(admin.get(), "drop database if exists " + name + " with (force)") ||
              !run(admin.get(), "create database " + name);
    if (failed_) return name_;
    std::string error;
    if (!createServerSchema(identifier(name), serverUser(), serverPassword(), &error)) {
      ADD_FAILURE() << "cannot create the schema: " << error;
      run(admin.get(), "drop database " + name);
      failed_ = true;
      return name_;
    }
    name_ = name;
    return name_;
  }

  static std::string identifier(const std::string& database) {
    return serverHost() + ":" + serverPort() + "/" + database;
  }

  static void dropDatabase(const std::string& database) {
    PgConnection admin = connectTo("postgres", false);
    run(admin.get(), "drop database if exists " + database + " with (force)");
  }

 private:
  std::string name_;
  bool failed_ = false;
};

TemplateDatabase& templateDatabase() {
  static TemplateDatabase instance;
  return instance;
}

// Drops the template after the last test, while the process can still
// connect (libpq's libraries are torn down with the static objects).
class TemplateCleanup : public ::testing::Environment {
 public:
  void TearDown() override { templateDatabase().drop(); }
};

[[maybe_unused]] const ::testing::Environment* const kTemplateCleanup =
    ::testing::AddGlobalTestEnvironment(new TemplateCleanup);

}  // namespace

PostgresTestSetup createPostgresDatabase() {
  static int counter = 0;
  PostgresTestSetup setup;
  const std::string& source = templateDatabase().name();
  if (source.empty()) return setup;
  std::string name = "bt_" + std::to_string(processId()) + "_" + std::to_string(++counter);
  PgConnection admin = connectTo("postgres", false);
  if (!run(admin.get(), "create database " + name + " template " + source)) return setup;
  setup.database = name;
  setup.login = serverUser();
  setup.password = serverPassword();
  setup.identifier = TemplateDatabase::identifier(name);
  setup.db = std::make_unique<PostgresTestDatabase>(name);
  return setup;
}

ClientCommand psqlCommand(const std::string& database) {
  ClientCommand command;
  command.args = {"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                  "host=" + serverHost() + " port=" + serverPort() + " dbname=" + database +
                      " user=" + serverUser() + " options='-c search_path=vqsystem -c DateStyle=ISO'",
                  "-c"};
  command.env = {"PGPASSWORD=" + serverPassword(), "PGCLIENTENCODING=UTF8"};
  return command;
}

std::string psqlOutput(const std::string& database, std::string_view sql) {
  PgConnection conn = connectTo(database, true);
  std::string out;
  if (!conn) return out;
  PGresult* result = PQexec(conn.get(), std::string(sql).c_str());
  const ExecStatusType state = PQresultStatus(result);
  if (state == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(result); ++row) {
      for (int column = 0; column < PQnfields(result); ++column) {
        if (column > 0) out += '|';
        out.append(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
      }
      out += '\n';
    }
  } else if (state != PGRES_COMMAND_OK) {
    ADD_FAILURE() << "sql failed: " << PQerrorMessage(conn.get()) << "\n" << sql;
  }
  PQclear(result);
  return out;
}

void dropPostgresDatabase(const std::string& database) {
  if (!database.empty()) TemplateDatabase::dropDatabase(database);
}

}  // namespace brindlecot::testing
