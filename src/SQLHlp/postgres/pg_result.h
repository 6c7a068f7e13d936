// Inside the server backend only: libpq's results owned, and read as the
// tool's Status.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_RESULT_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_RESULT_H_

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "SQLHlp/status.h"

namespace brindlecot {

struct PgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

// libpq's message without the line end it carries.
std::string trimmedMessage(const char* message);

// The Status of a failed `result`; with no result, of the connection. A
// connection that is gone gives Status::kConnectionLost.
Status pgResultStatus(PGconn* conn, const PGresult* result);
// The Status of a send or read that libpq refused.
Status pgConnectionStatus(PGconn* conn);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_RESULT_H_
