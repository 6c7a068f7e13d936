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

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_ADMIN_H_
