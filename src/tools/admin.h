// The administration tasks that the import tool itself never does: creating a
// database and writing the configuration file's enciphered entries. Used by
// the brindlecot-admin command, the demo and the tests.
#ifndef BRINDLECOT_TOOLS_ADMIN_H_
#define BRINDLECOT_TOOLS_ADMIN_H_

#include <string>

namespace brindlecot {

// The schema of the embedded database (schema/sqlite.sql).
extern const char kEmbeddedSchemaSql[];

// Creates a new embedded database file at `path` with the schema. Refuses to
// touch an existing file. On failure returns false, fills `error` and leaves
// no file behind.
bool createEmbeddedDatabase(const std::string& path, std::string* error);

// The schema of a server database (schema/postgres.sql).
extern const char kServerSchemaSql[];

// Creates the schema vqsystem with the import tool's tables in the server
// database that `identifier` names (as NET8 does: host[:port]/dbname or a
// service name), logged in as `user` with `password` (empty: libpq's
// defaults, such as ~/.pgpass). All or nothing: when any part fails, an
// existing schema vqsystem included, nothing is created and `error` says why.
// Only in builds with the server backend.
bool createServerSchema(const std::string& identifier, const std::string& user,
                        const std::string& password, std::string* error);

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_ADMIN_H_
