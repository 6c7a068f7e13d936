// Stand-in while the build has no PostgreSQL backend.
#include <gtest/gtest.h>

#include "testing/postgres_test_db.h"

namespace brindlecot::testing {

PostgresTestSetup createPostgresDatabase() {
  ADD_FAILURE() << "this build has no PostgreSQL backend";
  return {};
}

ClientCommand psqlCommand(const std::string&) {
  ADD_FAILURE() << "this build has no PostgreSQL backend";
  return {{"false"}, {}};
}

void dropPostgresDatabase(const std::string&) {}

}  // namespace brindlecot::testing
