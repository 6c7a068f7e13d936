// The administration tasks that the import tool itself never does: creating a
// database and writing the configuration file's enciphered entries. Used by
// the brindlecot-admin command, the demo and the tests.
#ifndef BRINDLECOT_TOOLS_ADMIN_H_
#define BRINDLECOT_TOOLS_ADMIN_H_

#include <functional>
#include <string>
#include <string_view>

namespace brindlecot {

// The schema of the embedded database (schema/sqlite.sql).
extern const char kEmbeddedSchemaSql[];

// Creates a new embedded database file at `path` with the schema. Refuses to
// touch an existing file. On failure returns false, fills `error` and leaves
// no file behind.
bool createEmbeddedDatabase(const std::string& path, std::string* error);

// The longest NET8 clear text that the import uses; a longer one is ignored
// there and the embedded database is used instead.
inline constexpr std::size_t kMaxNet8Chars = 40;

// Checks an entry before set-config writes it. False, with `error` filled,
// for a NET8 longer than kMaxNet8Chars. For a key that differs from LOGIN,
// PASS or NET8 only in letter case (which the import would never read),
// `warning` says so and the entry may still be written; otherwise `warning`
// is left empty. Other keys belong to the product's other programs and pass.
bool checkConfigEntry(std::string_view key, std::string_view clearValue, std::string* warning,
                      std::string* error);

// The schema of a server database (schema/postgres.sql).
extern const char kServerSchemaSql[];

// Asks for a password that the server wants and libpq's own sources do not
// hold; false when none is given.
using PasswordPrompt = std::function<bool(std::string* password)>;

// Creates the schema vqsystem with the import tool's tables in the server
// database that `identifier` names (as NET8 does: host[:port]/dbname or a
// service name), logged in as `user` with `password` (empty: libpq's
// defaults, such as PGPASSWORD or the password file ~/.pgpass). When the
// server asks for a password that none of these holds, `prompt` (if given)
// is asked for one and the connect is tried once more. All or nothing: when
// any part fails, an existing schema vqsystem included, nothing is created
// and `error` says why. Only in builds with the server backend.
bool createServerSchema(const std::string& identifier, const std::string& user,
                        const std::string& password, std::string* error,
                        const PasswordPrompt& prompt = nullptr);

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_ADMIN_H_
