// The administration command's server side (admin.h): creates the schema
// vqsystem and its tables in a PostgreSQL database, asking for a password
// where the server wants one that libpq's own sources do not hold.
#include <libpq-fe.h>

#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_status.h"
#include "tools/admin.h"

namespace brindlecot {
namespace {

Status connect(const std::string& identifier, const std::string& user, const std::string& password,
               PgConnection* conn) {
  PgKeywords keywords;
  std::string error;
  if (!postgresConnectKeywords(identifier, user, password, &keywords, &error)) {
    return Status(Status::kUnknownDatabase, error);
  }
  return connectPostgres(keywords, conn);
}

// The SQLSTATE of CREATE SCHEMA on a schema that exists.
constexpr char kDuplicateSchema[] = "42P06";

// libpq's answer when the server asks for a password that neither
// PGPASSWORD nor the password file holds.
bool needsPassword(const Status& status) {
  return status.detail().find("no password supplied") != std::string::npos;
}

}  // namespace

bool createServerSchema(const std::string& identifier, const std::string& user,
                        const std::string& password, std::string* error,
                        const PasswordPrompt& prompt) {
  PgConnection conn;
  Status status = connect(identifier, user, password, &conn);
  std::string typed;
  if (needsPassword(status) && prompt && prompt(&typed)) {
    status = connect(identifier, user, typed, &conn);
  }
  if (!status.ok()) {
    *error = identifier + ": " + status.toString();
    return false;
  }
  // A script of several statements sent at once runs as one transaction.
  PGresult* result = PQexec(conn.get(), kServerSchemaSql);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) {
    const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string state = sqlstate != nullptr ? sqlstate : "";
    std::string message = PQerrorMessage(conn.get());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    *error = identifier + ": " +
             (state == kDuplicateSchema
                  ? std::string("the database has a schema vqsystem already; it is left as it is")
                  : postgresStatus(state, message).toString());
  }
  PQclear(result);
  return ok;
}

}  // namespace brindlecot
