#include "SQLHlp/postgres/pg_transaction.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <type_traits>

#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

constexpr int kTransientRetries = 5;
constexpr int kSingleRowModeLimit = 2;
// A deferred constraint (a foreign key or constraint trigger declared
// initially deferred) is checked at each statement, as any other: a booking
// that breaks it fails alone instead of failing the commit of the whole run.
constexpr char kBegin[] = "begin; set constraints all immediate";

}  // namespace

PgTransaction::PgTransaction(PgConnection conn) : conn_(std::move(conn)) {
  PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
}

Status PgTransaction::begin() {
  spool_.clear();
  copySavepoint_ = false;
  Status status = simple(kBegin);
  inTransaction_ = status.ok();
  return status;
}

Status PgTransaction::commit() {
  if (!open()) return Status(Status::kTransactionLost);
  inTransaction_ = false;
  PgResult result = execute(conn_.get(), "commit");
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

Status PgTransaction::simple(const char* sql) {
  PgResult result = execute(conn_.get(), sql);
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return Status::OK();
  return resultStatus(result.get());
}

std::size_t PgTransaction::addPrepared(std::string name) {
  prepared_.push_back(std::move(name));
  return prepared_.size() - 1;
}

Status PgTransaction::runOnce(std::size_t number, const PgValues& values, int maxRows, ExecResult* result) {
  result->rowsAffected = 0;
  Status status = send(prepared_[number], values, maxRows);
  if (status.ok()) status = collect(maxRows, result);
  if (status.ok() && result->rowsAffected > 0) spool_.append(number, values);
  return status;
}

Status PgTransaction::sendQuery(std::size_t number, const PgValues& values) {
  return send(prepared_[number], values, std::numeric_limits<int>::max());
}

Status PgTransaction::readQuery(ExecResult* result) { return collect(std::numeric_limits<int>::max(), result); }

// A deadlock or a conflict with a concurrent run is over once the
// transaction has been begun anew, so such a statement is tried again; the
// new transaction can meet the other run once more, so it may take a few
// tries, each a little later than the one before.
Status PgTransaction::containAndRetry(std::size_t number, const PgValues& values, int maxRows,
                                      ExecResult* result, Status failure) {
  for (int attempt = 1;; ++attempt) {
    const bool transient =
        failure.sqlcode() == Status::kDeadlock || failure.sqlcode() == Status::kCannotSerialize;
    bool restarted = false;
    failure = contain(std::move(failure), &restarted);
    if (!transient || !restarted || attempt > kTransientRetries) return failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
    result->rows.clear();
    Status retried = runOnce(number, values, maxRows, result);
    if (retried.ok()) return retried;
    failure = std::move(retried);
  }
}

Status PgTransaction::contain(Status failure, bool* restarted) {
  if (restarted != nullptr) *restarted = false;
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    inTransaction_ = false;
    if (failure.sqlcode() == Status::kConnectionLost) return failure;
    return Status(Status::kConnectionLost, failure.detail());
  }
  PGTransactionStatusType state = PQtransactionStatus(conn_.get());
  if (state == PQTRANS_INTRANS) return failure;
  if (state == PQTRANS_INERROR && restart().ok()) {
    if (restarted != nullptr) *restarted = true;
    return failure;
  }
  abandon();
  return failure;
}

Status PgTransaction::restart() {
  copySavepoint_ = false;
  Status status = simple("rollback");
  if (status.ok()) status = simple(kBegin);
  if (!status.ok()) return status;
  auto execution = [this](std::size_t number, const PgValues& values) {
    PgResult result = answerTo(conn_.get(), PQsendQueryPrepared(conn_.get(), prepared_[number].c_str(),
                                                                static_cast<int>(values.size()), values.data(),
                                                                nullptr, nullptr, 0));
    ExecStatusType state = PQresultStatus(result.get());
    if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) return resultStatus(result.get());
    return Status::OK();
  };
  auto copy = [this](std::size_t number, std::string_view data) {
    PgResult started = execute(conn_.get(), copies_[number].c_str());
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) return resultStatus(started.get());
    if (PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(conn_.get(), nullptr) != 1) {
      return connectionStatus();
    }
    return copyResult();
  };
  return spool_.replay(execution, copy);
}

std::size_t PgTransaction::addCopy(std::string copySql) {
  copies_.push_back(std::move(copySql));
  return copies_.size() - 1;
}

Status PgTransaction::copyStart(std::size_t copy, const std::string& data) {
  const std::string sql = std::string(copySavepoint_ ? "release savepoint brindlecot_copy; " : "") +
                          "savepoint brindlecot_copy; " + copies_[copy];
  PgResult started = execute(conn_.get(), sql.c_str());
  if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
    // Rolled back to the savepoint, or, where it is not there, contained.
    copySavepoint_ = true;
    return undoCopy(resultStatus(started.get()));
  }
  copySavepoint_ = true;
  // The rows go without blocking: what the socket does not take at once
  // stays in libpq's buffer, sent by copyPush() and copyFinish(), so that
  // the next batch is read while the server stores this one.
  if (PQputCopyData(conn_.get(), data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(conn_.get(), nullptr) != 1) {
    Status failure = connectionStatus();
    copyFinish();
    return contain(std::move(failure));
  }
  return Status::OK();
}

void PgTransaction::copyPush() { PQflush(conn_.get()); }

Status PgTransaction::copyFinish() {
  Status status = copyResult();
  if (status.ok()) return status;
  return undoCopy(std::move(status));
}

// The wait for the answer sends what is left in the buffer.
Status PgTransaction::copyResult() {
  Status status;
  bool failed = false;
  for (PgResult part(nextResult(conn_.get())); part; part.reset(nextResult(conn_.get()))) {
    if (PQresultStatus(part.get()) == PGRES_COMMAND_OK || failed) continue;
    status = resultStatus(part.get());
    failed = true;
  }
  if (!failed && PQstatus(conn_.get()) != CONNECTION_OK) status = connectionStatus();
  return status;
}

// Rolls a failed COPY back to its savepoint; contains the failure when that
// is not possible.
Status PgTransaction::undoCopy(Status failure) {
  if (copySavepoint_ && PQstatus(conn_.get()) == CONNECTION_OK &&
      PQtransactionStatus(conn_.get()) == PQTRANS_INERROR &&
      simple("rollback to savepoint brindlecot_copy").ok()) {
    return failure;
  }
  return contain(std::move(failure));
}

void PgTransaction::abandon() {
  inTransaction_ = false;
  if (PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
    PgResult ignored = execute(conn_.get(), "rollback");
  }
}

Status PgTransaction::send(const std::string& name, const PgValues& values, int maxRows) {
  if (PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                          nullptr, 0) == 0) {
    return connectionStatus();
  }
  // A single-row query reads no more than it needs; a query of all rows
  // takes its result whole.
  if (maxRows > 0 && maxRows <= kSingleRowModeLimit) PQsetSingleRowMode(conn_.get());
  return Status::OK();
}

// Reads every result of the statement sent last.
Status PgTransaction::collect(int maxRows, ExecResult* result) {
  Status status;
  bool failed = false;
  for (PgResult part(nextResult(conn_.get())); part; part.reset(nextResult(conn_.get()))) {
    const PGresult* r = part.get();
    switch (PQresultStatus(r)) {
      case PGRES_SINGLE_TUPLE:
      case PGRES_TUPLES_OK:
        for (int row = 0; row < PQntuples(r) && static_cast<int>(result->rows.size()) < maxRows; ++row) {
          if (PQgetisnull(r, row, 0)) {
            result->rows.emplace_back();
          } else {
            result->rows.emplace_back(
                std::string(PQgetvalue(r, row, 0), static_cast<std::size_t>(PQgetlength(r, row, 0))));
          }
        }
        break;
      case PGRES_COMMAND_OK:
        result->rowsAffected = std::atoll(PQcmdTuples(part.get()));
        break;
      default:
        if (!failed) status = resultStatus(r);
        failed = true;
    }
  }
  if (!failed && PQstatus(conn_.get()) != CONNECTION_OK) return connectionStatus();
  return status;
}

static_assert(std::is_same_v<Oid, unsigned int>, "PgOid is libpq's Oid");

}  // namespace brindlecot
