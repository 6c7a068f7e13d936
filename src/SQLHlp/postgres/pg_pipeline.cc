/*
 * Sends prepared executions in libpq's pipeline mode and reads their outcomes later; rows of a
 * batched insert join the open batch instead. queue() routes each call, and send() puts one
 * execution on the wire. drainQueued() reads the outcomes through collect() and records the
 * successes for replay. It then contains the first failure and sends again what the server
 * skipped, looping until nothing is left. Each `done` callback receives its outcome in queue
 * order.
 */
#include "SQLHlp/postgres/pg_pipeline.h"

#include <cstdlib>
#include <iterator>
#include <utility>

#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {

// forms_[batch] creates a Form with copyNext true when new; replacing the form later keeps
// copyNext.
void PgPipeline::addBatchForm(std::size_t batch, BatchForm form) {
  forms_[batch].form = std::move(form);
}

void PgPipeline::queue(std::size_t number, std::optional<std::size_t> batch, const PgValues& values,
                       const QueuedDone& done) {
  // On a closed transaction nothing is sent, and the caller gets kTransactionLost at once.
  if (!tx_.open()) {
    done(Status(Status::kTransactionLost), 0);
    return;
  }
  // A single execution, or a row of another batch, closes the open batch first, so the server sees
  // the calls in order.
  if (!batch || (batch_ && batch_->number != *batch)) closeBatch();
  Queued single = makeQueued(number, values, done);
  if (batch) {
    if (!batch_) {
      batch_ = Queued();
      batch_->number = *batch;
    }
    addToBatch(std::move(single));
    // While an earlier batch's COPY is on its way, it is pushed at every 256th row of the new
    // batch: rows 256, 512 and so on.
    if (copy_ && batch_->rows.size() % kPushRows == 0) tx_.copyPush();
    if (batch_->rows.size() < kBatchRows) return;
    // A COPY's outcome may wait while the next batch fills; any other
    // batch's is read at once, so that memory stays flat.
    closeBatch();
    if (!copy_ && !asking_) drain();
    return;
  }
  // A pending COPY or held-keys answer is read before this execution goes.
  finishPending();
  queued_.push_back(std::move(single));
  send(queued_.back());
  if (queued_.size() >= kPipelineDepth) drain();
}

PgPipeline::Queued PgPipeline::makeQueued(std::size_t number, const PgValues& values, const QueuedDone& done) {
  Queued queued;
  queued.number = number;
  queued.done = done;
  // The values are copied here, so the caller's pointers need not outlive this call.
  queued.texts = PackedValues(values);
  return queued;
}

PgValues PgPipeline::valuesOf(const Queued& queued) { return queued.texts.pointers(); }

PgPipeline::Queued PgPipeline::singleOf(Row row) {
  Queued queued;
  queued.number = row.number;
  queued.texts = std::move(row.texts);
  queued.done = std::move(row.done);
  return queued;
}

void PgPipeline::send(Queued& queued) {
  PGconn* conn = tx_.conn();
  // When pipeline mode cannot be entered, `sent` stays false and collect() gives this execution
  // the connection's status.
  if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) == 0) return;
  PgValues values = valuesOf(queued);
  queued.sent = PQsendQueryPrepared(conn, tx_.preparedName(queued.number).c_str(), static_cast<int>(values.size()),
                                    values.data(), nullptr, nullptr, 0) != 0;
}

void PgPipeline::drain() {
  closeBatch();
  finishPending();
  drainQueued();
}

void PgPipeline::drainQueued() {
  while (!queued_.empty()) {
    std::vector<Outcome> outcomes = collect();
    std::size_t succeeded = 0;
    for (; succeeded < outcomes.size() && !outcomes[succeeded].skipped && outcomes[succeeded].status.ok();
         ++succeeded) {
      if (outcomes[succeeded].rowsAffected > 0) tx_.record(queued_[succeeded].number, valuesOf(queued_[succeeded]));
    }
    std::size_t handled = succeeded;
    std::vector<Queued> oneByOne;  // the rows of a failed batch go again, each alone
    Status lost;                   // a lost connection that a batch met: its first row's outcome
    if (handled < outcomes.size() && !outcomes[handled].skipped) {
      if (queued_[handled].rows.empty()) {
        // A single execution is contained and retried alone, then counts as handled.
        outcomes[handled] = containFailed(queued_[handled], std::move(outcomes[handled].status));
        ++handled;
      } else {
        Status failure = tx_.contain(std::move(outcomes[handled].status));
        if (failure.sqlcode() == Status::kConnectionLost) lost = std::move(failure);
        forgetRecent();
        for (Row& row : queued_[handled].rows) oneByOne.push_back(singleOf(std::move(row)));
        // A failed batch is replaced by its rows, which go one by one ahead of what the server
        // skipped.
        queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(handled));
      }
    }
    for (std::size_t i = 0; i < handled; ++i) {
      if (queued_[i].rows.empty()) {
        queued_[i].done(outcomes[i].status, outcomes[i].rowsAffected);
      } else {
        finishBatch(queued_[i], outcomes[i]);
      }
    }
    // With outcomes [ok, ok, error, skipped], handled is 3, and the fourth stays to be sent again
    // in the next round.
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(handled));
    queued_.insert(queued_.begin(), std::make_move_iterator(oneByOne.begin()),
                   std::make_move_iterator(oneByOne.end()));
    if (!tx_.open()) {
      for (Queued& queued : queued_) failAll(queued, &lost);
      queued_.clear();
    }
    for (Queued& queued : queued_) send(queued);
  }
}

// Hands on a lost transaction as the outcome of `queued`, or of each of its
// rows; the first of them gets `*first` instead where that is a failure.
void PgPipeline::failAll(Queued& queued, Status* first) {
  auto outcome = [first] {
    // std::exchange leaves *first OK, so only one call hands the failure on; every later call,
    // including those for later entries, gives kTransactionLost.
    return first->ok() ? Status(Status::kTransactionLost) : std::exchange(*first, Status());
  };
  if (queued.rows.empty()) {
    queued.done(outcome(), 0);
    return;
  }
  for (Row& row : queued.rows) row.done(outcome(), 0);
}

std::vector<PgPipeline::Outcome> PgPipeline::collect() {
  PGconn* conn = tx_.conn();
  std::vector<Outcome> outcomes(queued_.size());
  // If the sync fails, no result comes, so each outcome takes the connection's status.
  const bool synced = PQpipelineSync(conn) != 0;
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    Outcome& outcome = outcomes[i];
    if (!synced || !queued_[i].sent) {
      outcome.status = tx_.connectionStatus();
      continue;
    }
    bool failed = false;
    std::string key;
    for (PgResult part(nextResult(conn)); part; part.reset(nextResult(conn))) {
      const PGresult* r = part.get();
      switch (PQresultStatus(r)) {
        case PGRES_COMMAND_OK:
          outcome.rowsAffected = std::atoll(PQcmdTuples(part.get()));
          break;
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
          for (int row = 0; row < PQntuples(r); ++row) {
            key.clear();
            for (int column = 0; column < PQnfields(r); ++column) {
              const bool null = PQgetisnull(r, row, column);
              // Each returned row's columns form one key, with NULLs marked apart, so that
              // finishBatch() can tell which rows were stored.
              BatchKeys::appendPart(null ? nullptr : PQgetvalue(r, row, column),
                                    static_cast<std::size_t>(PQgetlength(r, row, column)), &key);
            }
            outcome.keys.add(key);
          }
          outcome.rowsAffected += PQntuples(r);
          break;
        case PGRES_PIPELINE_ABORTED:
          outcome.skipped = true;
          break;
        default:
          if (!failed) outcome.status = tx_.resultStatus(r);
          failed = true;
      }
    }
    if (!failed && !outcome.skipped && PQstatus(conn) != CONNECTION_OK) outcome.status = tx_.connectionStatus();
  }
  // Consumes the sync's own result, which must be read before pipeline mode can be left.
  if (synced) PgResult sync(nextResult(conn));
  PQexitPipelineMode(conn);
  return outcomes;
}

// The outcome of a pipelined execution that failed, contained as a single
// statement's failure is.
PgPipeline::Outcome PgPipeline::containFailed(const Queued& queued, Status failure) {
  ExecResult result;
  Outcome outcome;
  outcome.status = tx_.containAndRetry(queued.number, valuesOf(queued), 0, &result, std::move(failure));
  outcome.rowsAffected = result.rowsAffected;
  return outcome;
}

}  // namespace brindlecot
