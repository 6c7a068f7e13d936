/*
 * Turns a connect identifier into an opened backend wrapped in a Session, and picks that
 * identifier from the configuration file's NET8 entry. chooseDatabase and dbConnect share
 * chosenIdentifier, so both report the same database with the same reason. parseConnectIdentifier
 * then splits off the embedded-database prefix. openSession opens the chosen backend and hands it
 * to Session::Open with the schema. connectSession also begins the transaction and stores the
 * session only when every step succeeded, while dbConnect leaves the begin to its caller.
 */
#include "SQLHlp/db_session.h"

#include <filesystem>

#include "SQLHlp/server_backend.h"
#include "SQLHlp/sqlite/sqlite_backend.h"
#include "config/ini_file.h"

namespace brindlecot {
namespace {
// The match is case-sensitive: only this exact lowercase prefix selects the embedded database, and
// "SQLite:x" is taken as a server identifier.
constexpr std::string_view kSqlitePrefix = "sqlite:";

// Used only for LOGIN and PASS, which only a server connection needs.
std::string clearValue(const std::string& configPath, std::string_view key) {
  return readIniValue("", key, 0, configPath).value;
}
}  // namespace

ConnectTarget parseConnectIdentifier(std::string_view identifier) {
  if (identifier.starts_with(kSqlitePrefix)) {
    // The path is everything after the prefix, so "sqlite:/tmp/a.db" gives /tmp/a.db. The reason
    // stays empty here; chooseDatabase and dbConnect fill it in.
    return {ConnectTarget::Kind::kSqlite, std::string(identifier.substr(kSqlitePrefix.size())), ""};
  }
  return {ConnectTarget::Kind::kPostgres, std::string(identifier), ""};
}

namespace {

// Opens the backend that `identifier` names and sets `schema`.
Status openSession(std::string_view user, std::string_view password, std::string_view identifier,
                   std::string_view schema, std::unique_ptr<Session>* out) {
  // Checked before parsing, because the empty text would otherwise be taken as a server
  // identifier.
  if (identifier.empty()) return Status(Status::kUnknownDatabase, "no database named");
  ConnectTarget target = parseConnectIdentifier(identifier);
  std::unique_ptr<Backend> backend;
  Status status;
  if (target.kind == ConnectTarget::Kind::kSqlite) {
    status = openSqliteBackend(target.location, &backend);
  } else {
    status = openServerBackend(target.location, user, password, &backend);
  }
  if (!status.ok()) return status;
  return Session::Open(std::move(backend), schema, out);
}

}  // namespace

Status connectSession(std::string_view user, std::string_view password, std::string_view identifier,
                      std::string_view schema, std::unique_ptr<Session>* out) {
  std::unique_ptr<Session> session;
  Status status = openSession(user, password, identifier, schema, &session);
  // A failed begin drops the session together with its backend, so the caller never gets a session
  // without a transaction.
  if (status.ok()) status = session->begin();
  if (status.ok()) *out = std::move(session);
  return status;
}

namespace {

// The connect identifier that the configuration's NET8 gives, and why.
std::string chosenIdentifier(const std::string& configPath, const std::string& defaultDatabasePath,
                             std::string* reason) {
  const IniEntry net8 = readIniValue("", "NET8", 0, configPath);
  const std::string embedded = std::string(kSqlitePrefix) + defaultDatabasePath;
  // An empty key means no NET8 entry was read. The file's existence only picks the wording of the
  // reason, and the error_code overload keeps exists() from throwing.
  if (net8.key.empty()) {
    std::error_code ec;
    *reason = std::filesystem::exists(configPath, ec)
                  ? "NET8 is missing in " + configPath
                  : "there is no configuration file " + configPath;
    return embedded;
  }
  if (net8.value.empty()) {
    *reason = "NET8 is empty";
    return embedded;
  }
  // A value of 41 or more characters falls back to the embedded database rather than being cut
  // short.
  if (net8.value.size() > kMaxConnectIdentifier) {
    *reason = "NET8 has more than " + std::to_string(kMaxConnectIdentifier) +
              " characters and is ignored";
    return embedded;
  }
  *reason = "NET8 names it";
  return net8.value;
}

}  // namespace

ConnectTarget chooseDatabase(const std::string& configPath, const std::string& defaultDatabasePath) {
  std::string reason;
  ConnectTarget target = parseConnectIdentifier(chosenIdentifier(configPath, defaultDatabasePath, &reason));
  target.reason = std::move(reason);
  return target;
}

Status dbConnect(const std::string& configPath, const std::string& defaultDatabasePath,
                 std::unique_ptr<Session>* out, ConnectTarget* target) {
  std::string reason;
  // Repeats chooseDatabase inline, because openSession needs the identifier text itself and not
  // only the parsed target.
  const std::string identifier = chosenIdentifier(configPath, defaultDatabasePath, &reason);
  const ConnectTarget chosen = parseConnectIdentifier(identifier);
  // Filled before connecting, so the caller can name the chosen database even when the connect
  // below fails.
  if (target != nullptr) {
    *target = chosen;
    target->reason = std::move(reason);
  }
  // The embedded database takes no credentials: a run on it reads and
  // deciphers NET8 alone.
  std::string login, password;
  if (chosen.kind == ConnectTarget::Kind::kPostgres) {
    login = clearValue(configPath, "LOGIN");
    password = clearValue(configPath, "PASS");
  }
  // Opens with the fixed schema name and, unlike connectSession, begins no transaction.
  return openSession(login, password, identifier, kSchemaName, out);
}

Status dbCommit(Session& session) { return session.commit(); }

}  // namespace brindlecot
