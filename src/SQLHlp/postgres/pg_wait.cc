#include "SQLHlp/postgres/pg_wait.h"

#include <libpq-events.h>

#include <cstdint>

#include "SQLHlp/postgres/pg_connect.h"
#include "platform/platform.h"

namespace brindlecot {
namespace {

using Clock = std::chrono::steady_clock;

// The deadline travels with its connection as libpq's instance data of this
// event procedure, which has nothing else to do.
int deadlineEvents(PGEventId, void*, void*) { return 1; }

std::chrono::milliseconds deadlineOf(PGconn* conn) {
  const auto stored = reinterpret_cast<std::intptr_t>(PQinstanceData(conn, deadlineEvents));
  return stored > 0 ? std::chrono::milliseconds(stored) : std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
}

}  // namespace

void setAnswerDeadline(PGconn* conn, std::chrono::milliseconds deadline) {
  if (PQinstanceData(conn, deadlineEvents) == nullptr) PQregisterEventProc(conn, deadlineEvents, "deadline", nullptr);
  PQsetInstanceData(conn, deadlineEvents, reinterpret_cast<void*>(static_cast<std::intptr_t>(deadline.count())));
}

void awaitAnswer(PGconn* conn) {
  if (!PQisBusy(conn)) return;  // the answer is read already
  const Clock::time_point deadline = Clock::now() + deadlineOf(conn);
  for (;;) {
    const int unsent = PQflush(conn);
    if (unsent < 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !platform::waitForSocket(PQsocket(conn), unsent > 0, static_cast<int>(left.count()))) {
      platform::shutdownSocket(PQsocket(conn));
      return;
    }
    if (PQconsumeInput(conn) == 0 || !PQisBusy(conn)) return;
  }
}

PGresult* nextResult(PGconn* conn) {
  awaitAnswer(conn);
  return PQgetResult(conn);
}

PgResult answerTo(PGconn* conn, int sent) {
  PgResult last;
  if (sent == 0) return last;
  for (PgResult part(nextResult(conn)); part; part.reset(nextResult(conn))) {
    last = std::move(part);
    const ExecStatusType state = PQresultStatus(last.get());
    if (state == PGRES_COPY_IN || state == PGRES_COPY_OUT || state == PGRES_COPY_BOTH ||
        PQstatus(conn) == CONNECTION_BAD) {
      break;
    }
  }
  return last;
}

PgResult execute(PGconn* conn, const char* sql) { return answerTo(conn, PQsendQuery(conn, sql)); }

}  // namespace brindlecot
