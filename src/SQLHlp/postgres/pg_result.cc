/*
 * Turns libpq's failure reports into Status values. The text comes from the result or, when there
 * is none, from the connection, with trailing line ends and spaces removed. A connection that is
 * no longer OK outranks any SQLSTATE.
 */
#include "SQLHlp/postgres/pg_result.h"

#include "SQLHlp/postgres/pg_status.h"

namespace brindlecot {

std::string trimmedMessage(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

Status pgResultStatus(PGconn* conn, const PGresult* result) {
  std::string message = trimmedMessage(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn));
  // Checked before the SQLSTATE, so an error result from a dropped connection reads as
  // kConnectionLost whatever its code.
  if (PQstatus(conn) != CONNECTION_OK) return Status(Status::kConnectionLost, message);
  const char* sqlstate = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return postgresStatus(sqlstate != nullptr ? sqlstate : "", message);
}

Status pgConnectionStatus(PGconn* conn) {
  std::string message = trimmedMessage(PQerrorMessage(conn));
  if (PQstatus(conn) != CONNECTION_OK) return Status(Status::kConnectionLost, message);
  return Status(Status::kServerFailure, message);
}

}  // namespace brindlecot
