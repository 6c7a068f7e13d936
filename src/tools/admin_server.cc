#include <libpq-fe.h>

#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_status.h"
#include "tools/admin.h"

namespace brindlecot {

bool createServerSchema(const std::string& identifier, const std::string& user,
                        const std::string& password, std::string* error) {
  PgKeywords keywords;
  if (!postgresConnectKeywords(identifier, user, password, &keywords, error)) return false;
  PgConnection conn;
  Status status = connectPostgres(keywords, &conn);
  if (!status.ok()) {
    *error = identifier + ": " + status.toString();
    return false;
  }
  // A script of several statements sent at once runs as one transaction.
  PGresult* result = PQexec(conn.get(), kServerSchemaSql);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) {
    const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string message = PQerrorMessage(conn.get());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    *error = identifier + ": " +
             postgresStatus(sqlstate != nullptr ? sqlstate : "", message).toString();
  }
  PQclear(result);
  return ok;
}

}  // namespace brindlecot
