/*
 * Waits for the server's answers on a non-blocking libpq connection and reads them as Status
 * values. Each connection carries its own deadline, stored as libpq instance data of an event
 * procedure. setAnswerDeadline stores it, and nextResult calls awaitAnswer before PQgetResult.
 * awaitAnswer flushes pending output and waits on the socket until the answer is read or the
 * deadline passes, when it shuts the socket. readAnswer loops over nextResult, passes results to a
 * callback until the first failure, and maps that failure's SQLSTATE to a Status.
 */
#include "SQLHlp/postgres/pg_wait.h"

#include <libpq-events.h>

#include <cstdint>

#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_status.h"
#include "platform/platform.h"

namespace brindlecot {
namespace {

using Clock = std::chrono::steady_clock;

// The deadline travels with its connection as libpq's instance data of this
// event procedure, which has nothing else to do.
int deadlineEvents(PGEventId, void*, void*) { return 1; }

// The milliseconds are stored as the pointer value itself. No stored deadline reads back as 0, so
// the connect timeout applies.
std::chrono::milliseconds deadlineOf(PGconn* conn) {
  const auto stored = reinterpret_cast<std::intptr_t>(PQinstanceData(conn, deadlineEvents));
  return stored > 0 ? std::chrono::milliseconds(stored) : std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
}

void awaitAnswer(PGconn* conn) {
  if (!PQisBusy(conn)) return;  // the answer is read already
  // The deadline counts from the start of this wait, not from the send.
  const Clock::time_point deadline = Clock::now() + deadlineOf(conn);
  for (;;) {
    // While output remains, the socket is also awaited for writing. On -1 the wait ends and the
    // following PQgetResult reports the connection's state.
    const int unsent = PQflush(conn);
    if (unsent < 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Shutting the socket makes libpq's next read find the connection lost instead of waiting
    // without end.
    if (left.count() <= 0 || !platform::waitForSocket(PQsocket(conn), unsent > 0, static_cast<int>(left.count()))) {
      platform::shutdownSocket(PQsocket(conn));
      return;
    }
    // A consume failure and a complete answer both end the wait.
    if (PQconsumeInput(conn) == 0 || !PQisBusy(conn)) return;
  }
}

// The Status of a failed `result`. A connection that is gone gives
// Status::kConnectionLost.
Status resultStatus(PGconn* conn, const PGresult* result) {
  // A lost connection is reported as such before any SQLSTATE is looked at.
  std::string message = trimmedMessage(PQresultErrorMessage(result));
  if (PQstatus(conn) != CONNECTION_OK) return Status(Status::kConnectionLost, message);
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return postgresStatus(sqlstate != nullptr ? sqlstate : "", message);
}

}  // namespace

void setAnswerDeadline(PGconn* conn, std::chrono::milliseconds deadline) {
  if (PQinstanceData(conn, deadlineEvents) == nullptr) PQregisterEventProc(conn, deadlineEvents, "deadline", nullptr);
  // Only the number is kept, inside the pointer; nothing is allocated.
  PQsetInstanceData(conn, deadlineEvents, reinterpret_cast<void*>(static_cast<std::intptr_t>(deadline.count())));
}

PGresult* nextResult(PGconn* conn) {
  awaitAnswer(conn);
  return PQgetResult(conn);
}

// Results after the first failure are still read, so that the request is consumed to its end. They
// are neither passed on nor reported, and pipeline-aborted results never reach `each`.
Status readAnswer(PGconn* conn, int sent, const PgResults& each) {
  // `sent` is 0 when the PQsend... call refused, so libpq's connection message is the answer.
  if (sent == 0) return pgConnectionStatus(conn);
  Status status;
  bool failed = false;
  for (PgResult part(nextResult(conn)); part; part.reset(nextResult(conn))) {
    PGresult* result = part.get();
    const ExecStatusType state = PQresultStatus(result);
    if (state == PGRES_FATAL_ERROR || state == PGRES_NONFATAL_ERROR || state == PGRES_BAD_RESPONSE) {
      if (!failed) status = resultStatus(conn, result);
      failed = true;
    } else if (!failed && state != PGRES_PIPELINE_ABORTED && each) {
      each(result);
    }
    // After a COPY starts, the rest of the exchange belongs to the caller; after a broken
    // connection, nothing more can be read.
    if (state == PGRES_COPY_IN || state == PGRES_COPY_OUT || state == PGRES_COPY_BOTH ||
        PQstatus(conn) == CONNECTION_BAD) {
      break;
    }
  }
  // A connection lost without any failed result is still reported.
  if (!failed && PQstatus(conn) != CONNECTION_OK) return pgConnectionStatus(conn);
  return status;
}

// "ERROR: x\n" becomes "ERROR: x"; a null message gives an empty string.
std::string trimmedMessage(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The connection is lost when libpq says it is down; otherwise the refusal is a plain server
// failure carrying libpq's message.
Status pgConnectionStatus(PGconn* conn) {
  std::string message = trimmedMessage(PQerrorMessage(conn));
  if (PQstatus(conn) != CONNECTION_OK) return Status(Status::kConnectionLost, message);
  return Status(Status::kServerFailure, message);
}

}  // namespace brindlecot
