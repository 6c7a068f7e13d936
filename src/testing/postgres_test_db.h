// The PostgreSQL side of the test fixture: a fresh database with the
// import tool's schema on the server that the test command started
// (BRINDLECOT_TEST_PG_HOST / _PORT / _USER / _PASSWORD), one per test.
#ifndef BRINDLECOT_TESTING_POSTGRES_TEST_DB_H_
#define BRINDLECOT_TESTING_POSTGRES_TEST_DB_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/product_tree.h"

namespace brindlecot::testing {

struct PostgresTestSetup {
  std::string database;    // name of the new database
  std::string login;       // LOGIN, PASS and NET8 clear texts that reach it
  std::string password;
  std::string identifier;
  std::unique_ptr<TestDatabase> db;  // a connection with search_path vqsystem
};

PostgresTestSetup createPostgresDatabase();
// The server's command-line client on `database`, as the fixture's own
// connection sees it (search path vqsystem, UTF-8 text): its program and
// arguments, to which a statement is added, and its environment.
struct ClientCommand {
  std::vector<std::string> args;
  std::vector<std::string> env;
};
ClientCommand psqlCommand(const std::string& database);
// What that client prints for `sql` (psql -A -t: the last statement's rows
// as lines, values separated by '|', NULL as nothing), got through a
// connection of the fixture's own: for a system where the client is missing.
std::string psqlOutput(const std::string& database, std::string_view sql);

// Drops a database made by createPostgresDatabase; "" does nothing.
void dropPostgresDatabase(const std::string& database);

}  // namespace brindlecot::testing

#endif  // BRINDLECOT_TESTING_POSTGRES_TEST_DB_H_
