#include "SQLHlp/db_session.h"

#include "SQLHlp/sqlite/sqlite_backend.h"
#include "config/ini_file.h"
#include "run/text_util.h"
#ifdef BRINDLECOT_WITH_POSTGRES
#include "SQLHlp/postgres/pg_backend.h"
#endif

namespace brindlecot {
namespace {
constexpr std::string_view kSqlitePrefix = "sqlite:";

std::string clearValue(std::string_view key) {
  return readIniValue("", key, 0, kConfigPath).value;
}
}  // namespace

ConnectTarget parseConnectIdentifier(std::string_view identifier) {
  if (identifier.empty()) return {ConnectTarget::Kind::kSqlite, kDefaultDatabasePath};
  if (identifier.starts_with(kSqlitePrefix)) {
    return {ConnectTarget::Kind::kSqlite, std::string(identifier.substr(kSqlitePrefix.size()))};
  }
  return {ConnectTarget::Kind::kPostgres, std::string(identifier)};
}

Status connectSession(std::string_view user, std::string_view password, std::string_view identifier,
                      std::string_view schema, std::unique_ptr<Session>* out) {
  ConnectTarget target = parseConnectIdentifier(identifier);
  std::unique_ptr<Backend> backend;
  Status status;
  if (target.kind == ConnectTarget::Kind::kSqlite) {
    status = openSqliteBackend(target.location, &backend);
  } else {
#ifdef BRINDLECOT_WITH_POSTGRES
    status = openPostgresBackend(target.location, user, password, &backend);
#else
    (void)user;
    (void)password;
    status = Status(Status::kUnknownDatabase, "no PostgreSQL backend in this build");
#endif
  }
  if (!status.ok()) return status;
  return Session::Open(std::move(backend), schema, out);
}

Status dbConnect(RunOutput& output, std::unique_ptr<Session>* out) {
  std::string login = clearValue("LOGIN");
  std::string password = clearValue("PASS");
  std::string identifier = clearValue("NET8");
  if (identifier.size() > kMaxConnectIdentifier) identifier.clear();

  Status status = connectSession(login, password, identifier, kSchemaName, out);
  if (!status.ok()) {
    output.print(strprintf("Datenbankverbindung fehlgeschlagen, Fehler: %d\n", status.sqlcode()));
  }
  return status;
}

Status dbCommit(Session& session) { return session.commit(); }

}  // namespace brindlecot
