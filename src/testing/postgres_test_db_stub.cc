// Stand-in while the build has no PostgreSQL backend.
#include <gtest/gtest.h>

#include "testing/postgres_test_db.h"

namespace brindlecot::testing {

// Each of these functions reports a test failure, so a test that needs PostgreSQL fails in this
// build instead of running.
PostgresTestSetup createPostgresDatabase() {
  ADD_FAILURE() << "this build has no PostgreSQL backend";
  return {};
}

ClientCommand psqlCommand(const std::string&) {
  ADD_FAILURE() << "this build has no PostgreSQL backend";
  // The program "false" exits non-zero, so a run of it fails as well.
  return {{"false"}, {}};
}

std::string psqlOutput(const std::string&, std::string_view) {
  ADD_FAILURE() << "this build has no PostgreSQL backend";
  return {};
}

// Reports nothing: ProductTree's destructor calls this for every tree.
void dropPostgresDatabase(const std::string&) {}

}  // namespace brindlecot::testing
