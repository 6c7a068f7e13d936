// Opening and committing the run's database session.
//
// dbConnect takes the credentials from the configuration file it is given
// (entries LOGIN, PASS and NET8, each deciphered) and connects. The clear
// text of NET8 (used only when it has 1 to 40 characters) chooses the
// database:
//   empty            the embedded database at the default path it is given
//   sqlite:<path>    the embedded database file at <path>
//   anything else    a PostgreSQL server: host[:port]/dbname, or a service name
// It returns the failing step's status and reports nothing itself: telling
// the operator is the caller's part. The session it opens has no transaction
// yet: the caller begins it (Session::begin) right before the first statement,
// so that a run holds no lock while it checks its source file.
#ifndef BRINDLECOT_SQLHLP_DB_SESSION_H_
#define BRINDLECOT_SQLHLP_DB_SESSION_H_

#include <memory>
#include <string>
#include <string_view>

#include "SQLHlp/session.h"
#include "SQLHlp/status.h"

namespace brindlecot {

inline constexpr char kSchemaName[] = "VQSYSTEM";
inline constexpr std::size_t kMaxConnectIdentifier = 40;

struct ConnectTarget {
  enum class Kind { kSqlite, kPostgres };
  Kind kind = Kind::kSqlite;
  std::string location;  // the file path, or the server identifier
  std::string reason;    // why the configuration chose it, in words: "NET8 is empty"
};

// What a connect identifier names: "sqlite:<path>" a file of the embedded
// database, anything else a server.
ConnectTarget parseConnectIdentifier(std::string_view identifier);

// Opens the backend that `identifier` names, sets `schema` and begins the
// run's transaction. The empty identifier names nothing and fails with
// Status::kUnknownDatabase.
Status connectSession(std::string_view user, std::string_view password, std::string_view identifier,
                      std::string_view schema, std::unique_ptr<Session>* out);

// The database that the configuration file chooses, and why: NET8 missing,
// empty or longer than kMaxConnectIdentifier (the embedded database at
// `defaultDatabasePath`), "sqlite:<path>", or a server.
ConnectTarget chooseDatabase(const std::string& configPath, const std::string& defaultDatabasePath);

// `target`, when given, learns which database was chosen (chooseDatabase),
// even when the connect fails.
Status dbConnect(const std::string& configPath, const std::string& defaultDatabasePath,
                 std::unique_ptr<Session>* out, ConnectTarget* target = nullptr);

// Commits the run's work.
Status dbCommit(Session& session);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_DB_SESSION_H_
