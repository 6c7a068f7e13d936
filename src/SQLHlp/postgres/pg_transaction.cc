#include "SQLHlp/postgres/pg_transaction.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <type_traits>

#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

constexpr int kTransientRetries = 5;
// A deferred constraint (a foreign key or constraint trigger declared
// initially deferred) is checked at each statement, as any other: a booking
// that breaks it fails alone instead of failing the commit of the whole run.
constexpr char kBegin[] = "begin; set constraints all immediate";
constexpr char kStatementSavepoint[] = "savepoint brindlecot_statement";
constexpr char kStatementSaved[] = "release savepoint brindlecot_statement";
constexpr char kStatementUndone[] =
    "rollback to savepoint brindlecot_statement; release savepoint brindlecot_statement";

// The row a COPY's error names in its context ("COPY t, line 12"); 0 for none.
std::size_t copyRowOf(const char* context) {
  if (context == nullptr) return 0;
  const std::string_view text = context;
  const std::size_t copy = text.rfind("COPY ");
  const std::size_t line = copy == std::string_view::npos ? copy : text.find(", line ", copy);
  if (line == std::string_view::npos) return 0;
  return std::strtoul(context + line + 7, nullptr, 10);
}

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
  PgResult result = brindlecot::execute(conn_.get(), "commit");
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return resultStatus(result.get());
  if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0) {
    return Status(Status::kTransactionLost, "the server rolled the transaction back");
  }
  return Status::OK();
}

bool PgTransaction::open() const {
  if (!inTransaction_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
  PGTransactionStatusType state = PQtransactionStatus(conn_.get());
  return state == PQTRANS_INTRANS || state == PQTRANS_ACTIVE;
}

Status PgTransaction::simple(const std::string& sql) {
  PgResult result = brindlecot::execute(conn_.get(), sql.c_str());
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return Status::OK();
  return resultStatus(result.get());
}

std::size_t PgTransaction::addPrepared(std::string name) {
  prepared_.push_back(std::move(name));
  return prepared_.size() - 1;
}

// A deadlock or a conflict with a concurrent run is over once the
// transaction has been begun anew; the new transaction can meet the other
// run once more, so it may take a few tries, each a little later.
Status PgTransaction::execute(std::size_t number, const PgValues& values, int maxRows, ExecResult* result) {
  for (int attempt = 1;; ++attempt) {
    result->rowsAffected = 0;
    result->rows.clear();
    Status status = runInSavepoint(number, values, maxRows, result);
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
Status PgTransaction::runInSavepoint(std::size_t number, const PgValues& values, int maxRows,
                                     ExecResult* result) {
  PGconn* conn = conn_.get();
  const char* name = prepared_[number].c_str();
  const int count = static_cast<int>(values.size());
  if (!inTransaction_) {
    if (PQsendQueryPrepared(conn, name, count, values.data(), nullptr, nullptr, 0) == 0) return connectionStatus();
    return read(maxRows, result);
  }
  auto sendSimple = [conn](const char* sql) {
    return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  };
  if (PQenterPipelineMode(conn) == 0 || !sendSimple(kStatementSavepoint) ||
      PQsendQueryPrepared(conn, name, count, values.data(), nullptr, nullptr, 0) == 0 ||
      !sendSimple(kStatementSaved) || PQpipelineSync(conn) == 0) {
    Status failure = connectionStatus();
    PQexitPipelineMode(conn);
    return failure;
  }
  ExecResult ignored;
  Status status = read(0, &ignored);
  Status statement = read(maxRows, result);
  Status released = read(0, &ignored);
  PgResult sync(nextResult(conn));
  PQexitPipelineMode(conn);
  if (!status.ok()) return status;
  return statement.ok() ? released : statement;
}

// Reads every result of one statement.
Status PgTransaction::read(int maxRows, ExecResult* result) {
  failedRow_ = 0;
  Status status;
  bool failed = false;
  for (PgResult part(nextResult(conn_.get())); part; part.reset(nextResult(conn_.get()))) {
    const PGresult* r = part.get();
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
        for (int row = 0; row < PQntuples(r) && static_cast<int>(result->rows.size()) < maxRows; ++row) {
          if (PQgetisnull(r, row, 0)) {
            result->rows.emplace_back();
          } else {
            result->rows.emplace_back(std::string(PQgetvalue(r, row, 0), static_cast<std::size_t>(PQgetlength(r, row, 0))));
          }
        }
        break;
      case PGRES_COMMAND_OK:
        result->rowsAffected = std::atoll(PQcmdTuples(part.get()));
        break;
      case PGRES_PIPELINE_ABORTED:
        break;
      default:
        if (!failed) {
          status = resultStatus(r);
          failedRow_ = copyRowOf(PQresultErrorField(r, PG_DIAG_CONTEXT));
        }
        failed = true;
    }
  }
  if (!failed && PQstatus(conn_.get()) != CONNECTION_OK) return connectionStatus();
  return status;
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
  PgResult started = brindlecot::execute(conn_.get(), sql.c_str());
  if (PQresultStatus(started.get()) != PGRES_COPY_IN) return resultStatus(started.get());
  // What the socket does not take at once stays in libpq's buffer (the
  // connection never blocks, pg_wait.h), sent by copyPush() and the wait
  // for the answer, so that the next batch is read while the server stores
  // this one.
  if (PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(conn_.get(), nullptr) != 1) {
    Status failure = connectionStatus();
    copyFinish();
    return failure;
  }
  return Status::OK();
}

void PgTransaction::copyPush() { PQflush(conn_.get()); }

// The wait for the answer sends what is left in the buffer.
Status PgTransaction::copyFinish() {
  ExecResult ignored;
  return read(0, &ignored);
}

Status PgTransaction::finishRows(const std::function<void(const char*, const char*)>& row) {
  failedRow_ = 0;
  Status status;
  bool failed = false;
  for (PgResult part(nextResult(conn_.get())); part; part.reset(nextResult(conn_.get()))) {
    const PGresult* r = part.get();
    const ExecStatusType state = PQresultStatus(r);
    if (state == PGRES_TUPLES_OK && !failed) {
      for (int i = 0; i < PQntuples(r); ++i) {
        row(PQgetisnull(r, i, 0) ? nullptr : PQgetvalue(r, i, 0),
            PQnfields(r) > 1 && !PQgetisnull(r, i, 1) ? PQgetvalue(r, i, 1) : nullptr);
      }
    } else if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK && !failed) {
      status = resultStatus(r);
      failedRow_ = copyRowOf(PQresultErrorField(r, PG_DIAG_CONTEXT));
      failed = true;
    }
  }
  if (!failed && PQstatus(conn_.get()) != CONNECTION_OK) return connectionStatus();
  return status;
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
    PgResult ignored = brindlecot::execute(conn_.get(), "rollback");
  }
}

static_assert(std::is_same_v<Oid, unsigned int>, "PgOid is libpq's Oid");

}  // namespace brindlecot
