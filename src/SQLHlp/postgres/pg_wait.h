// Inside the server backend: every wait for the server's answer, bounded,
// and the answer read as the tool's Status. libpq's results are owned here.
//
// A connection is non-blocking from its connect on (pg_connect.h), so that
// sending never waits; a request's answer is awaited here alone, for at most
// the connection's answer deadline. A server that stays silent longer (a
// stopped or hung server process, a network that swallows packets without a
// reset, which TCP keepalives do not notice while the server's system still
// answers them) has its connection shut: libpq then reports the connection
// lost (-3113), the run's transaction is gone, and nothing of it is committed.
//
// The deadline is the session's lock wait (a row held by another
// transaction, at most kLockWaitMs, backend.h) and one minute beyond it, so a
// statement that waits for a lock fails with -54 first; until the connect has
// set it, it is the connect timeout (pg_connect.h).
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_WAIT_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_WAIT_H_

#include <libpq-fe.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "SQLHlp/status.h"

namespace brindlecot {

struct PgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

// How long the server may take beyond its lock wait to answer a request.
inline constexpr std::chrono::milliseconds kAnswerMargin{60000};

// Sets the answer deadline of `conn`.
void setAnswerDeadline(PGconn* conn, std::chrono::milliseconds deadline);

// PQgetResult, once it can give the next result without blocking: sends
// what libpq still holds and reads what arrives. After the deadline the
// connection is shut, so that PQgetResult reports it lost.
PGresult* nextResult(PGconn* conn);

// Reads the answer to the request that `sent` (what a PQsend... call
// returned) tells was sent: every result up to the request's end or a
// COPY's start. Each result that is no failure goes to `each` (where given)
// until the first failure, whose Status comes back; that of the connection
// when nothing was sent or it is lost.
using PgResults = std::function<void(PGresult*)>;
Status readAnswer(PGconn* conn, int sent, const PgResults& each = {});

// libpq's message without the line end it carries.
std::string trimmedMessage(const char* message);
// The Status of a send or read that libpq refused.
Status pgConnectionStatus(PGconn* conn);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_WAIT_H_
