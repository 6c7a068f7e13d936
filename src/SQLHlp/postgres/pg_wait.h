// Inside the server backend: every wait for the server's answer, bounded.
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

#include <chrono>

#include "SQLHlp/postgres/pg_result.h"

namespace brindlecot {

// How long the server may take beyond its lock wait to answer a request.
inline constexpr std::chrono::milliseconds kAnswerMargin{60000};

// Sets the answer deadline of `conn`.
void setAnswerDeadline(PGconn* conn, std::chrono::milliseconds deadline);

// Waits until PQgetResult can give the next result of `conn` without
// blocking: sends what libpq still holds and reads what arrives. After the
// deadline the connection is shut, so that PQgetResult reports it lost.
void awaitAnswer(PGconn* conn);

// PQgetResult after awaitAnswer: never waits longer than the deadline.
PGresult* nextResult(PGconn* conn);

// The answer to a request that `sent` (what a PQsend... call returned) tells
// was sent, as PQexec gives it: the last result, a COPY's start, or none
// when nothing was sent or the connection failed.
PgResult answerTo(PGconn* conn, int sent);
// PQexec of `sql` (one or more statements) within the deadline.
PgResult execute(PGconn* conn, const char* sql);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_WAIT_H_
