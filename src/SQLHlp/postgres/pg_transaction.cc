#include "SQLHlp/postgres/pg_transaction.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

// A deferred constraint (a foreign key or constraint trigger declared
// initially deferred) is checked at each statement, as any other: a booking
// that breaks it fails alone instead of failing the commit of the whole run.
constexpr char kBegin[] = "begin; set constraints all immediate";
constexpr char kStatementSavepoint[] = "savepoint brindlecot_statement";
constexpr char kStatementSaved[] = "release savepoint brindlecot_statement";
constexpr char kStatementUndone[] =
    "rollback to savepoint brindlecot_statement; release savepoint brindlecot_statement";

}  // namespace

PgTransaction::PgTransaction(PgConnection conn) : conn_(std::move(conn)) {
  PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
}

Status PgTransaction::begin() {
  spool_.clear();
  singleChanges_ = false;
  batchSavepoint_ = false;
  Status status = simple(kBegin);
  inTransaction_ = status.ok();
  ++generation_;
  return status;
}

Status PgTransaction::commit() {
  if (!open()) return Status(Status::kTransactionLost);
  inTransaction_ = false;
  bool committed = false;
  Status status = readAnswer(conn_.get(), PQsendQuery(conn_.get(), "commit"),
                             [&](PGresult* r) { committed = std::strcmp(PQcmdStatus(r), "COMMIT") == 0; });
  if (status.ok() && !committed) return Status(Status::kTransactionLost, "the server rolled the transaction back");
  return status;
}

bool PgTransaction::open() const {
  if (!inTransaction_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
  PGTransactionStatusType state = PQtransactionStatus(conn_.get());
  return state == PQTRANS_INTRANS || state == PQTRANS_ACTIVE;
}

Status PgTransaction::simple(const std::string& sql) {
  return readAnswer(conn_.get(), PQsendQuery(conn_.get(), sql.c_str()));
}

Status PgTransaction::inSavepoint(const std::function<Status()>& step) {
  if (!open()) return step();
  Status saved = simple(kStatementSavepoint);
  if (!saved.ok()) return saved;
  Status status = step();
  Status closed = simple(status.ok() ? kStatementSaved : kStatementUndone);
  if (!closed.ok()) abandon();
  return status.ok() ? closed : status;
}

// A deadlock or a conflict with a concurrent run is over once the
// transaction has been begun anew; the new transaction can meet the other
// run once more, so it may take a few tries, each a little later.
Status PgTransaction::execute(const std::string& name, const PgParams& params, int maxRows, ExecResult* result) {
  for (int attempt = 1;; ++attempt) {
    result->rowsAffected = 0;
    result->rows.clear();
    Status status = runInSavepoint(name, params, maxRows, result);
    if (status.ok()) {
      singleChanges_ = singleChanges_ || result->rowsAffected > 0;
      return status;
    }
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      inTransaction_ = false;
      return status.sqlcode() == Status::kConnectionLost ? status : Status(Status::kConnectionLost, status.detail());
    }
    if (!inTransaction_) return status;
    if (!mustGiveUpLocks(status) || attempt > kTransientRetries) {
      if (!simple(kStatementUndone).ok()) abandon();
      return status;
    }
    if (!restart()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
  }
}

// The savepoint, the statement and the release go in one pipeline.
Status PgTransaction::runInSavepoint(const std::string& name, const PgParams& params, int maxRows,
                                     ExecResult* result) {
  PGconn* conn = conn_.get();
  auto rows = [maxRows, result](PGresult* r) {
    if (PQresultStatus(r) == PGRES_COMMAND_OK) result->rowsAffected = std::atoll(PQcmdTuples(r));
    for (int row = 0; row < PQntuples(r) && static_cast<int>(result->rows.size()) < maxRows; ++row) {
      if (PQgetisnull(r, row, 0)) {
        result->rows.emplace_back();
      } else {
        result->rows.emplace_back(std::string(PQgetvalue(r, row, 0), static_cast<std::size_t>(PQgetlength(r, row, 0))));
      }
    }
  };
  auto sendSimple = [conn](const char* sql) {
    return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  };
  if (PQenterPipelineMode(conn) == 0 || !sendSimple(kStatementSavepoint) ||
      PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(params.values.size()),
                          params.values.data(), params.lengths.data(), params.formats.data(), 0) == 0 ||
      !sendSimple(kStatementSaved) || PQpipelineSync(conn) == 0) {
    Status failure = pgConnectionStatus(conn);
    PQexitPipelineMode(conn);
    return failure;
  }
  Status status = readAnswer(conn, 1);
  Status statement = readAnswer(conn, 1, rows);
  Status released = readAnswer(conn, 1);
  PgResult sync(nextResult(conn));
  PQexitPipelineMode(conn);
  if (!status.ok()) return status;
  return statement.ok() ? released : statement;
}

void PgTransaction::openBatchSavepoint(std::string* sql) {
  *sql = std::string(batchSavepoint_ ? "release savepoint brindlecot_batch; " : "") + "savepoint brindlecot_batch; ";
  batchSavepoint_ = true;
}

bool PgTransaction::rollBackBatch() {
  if (batchSavepoint_ && PQstatus(conn_.get()) == CONNECTION_OK &&
      simple("rollback to savepoint brindlecot_batch").ok()) {
    return true;
  }
  abandon();
  return false;
}

Status PgTransaction::copyStart(const std::string& sql, const std::string& data) {
  Status started = readAnswer(conn_.get(), PQsendQuery(conn_.get(), sql.c_str()));
  if (!started.ok()) return started;
  // What the socket does not take at once stays in libpq's buffer (the
  // connection never blocks, pg_wait.h), sent by copyPush() and the wait
  // for the answer, so that the next batch is read while the server stores
  // this one.
  if (PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(conn_.get(), nullptr) != 1) {
    Status failure = pgConnectionStatus(conn_.get());
    copyFinish();
    return failure;
  }
  return Status::OK();
}

void PgTransaction::copyPush() { PQflush(conn_.get()); }

// The wait for the answer sends what is left in the buffer.
Status PgTransaction::copyFinish(const std::function<void(const char*, const char*)>& row) {
  return readAnswer(conn_.get(), 1, [&row](PGresult* r) {
    for (int i = 0; row && i < PQntuples(r); ++i) {
      row(PQgetisnull(r, i, 0) ? nullptr : PQgetvalue(r, i, 0),
          PQnfields(r) > 1 && !PQgetisnull(r, i, 1) ? PQgetvalue(r, i, 1) : nullptr);
    }
  });
}

bool PgTransaction::restart() {
  batchSavepoint_ = false;
  Status status = simple("rollback");
  if (status.ok()) status = simple(kBegin);
  inTransaction_ = status.ok();
  ++generation_;
  if (singleChanges_) status = Status(Status::kTransactionLost, "a statement that changed rows cannot be replayed");
  if (status.ok()) status = spool_.replay(replayRows_);
  if (!status.ok()) abandon();
  return status.ok();
}

void PgTransaction::abandon() {
  inTransaction_ = false;
  batchSavepoint_ = false;
  if (PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
    simple("rollback");
  }
}

}  // namespace brindlecot
