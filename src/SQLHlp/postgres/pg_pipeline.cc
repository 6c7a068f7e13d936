#include "SQLHlp/postgres/pg_pipeline.h"

#include <cstdlib>
#include <iterator>
#include <limits>

#include "SQLHlp/postgres/pg_copy.h"

namespace brindlecot {

void PgPipeline::addBatchForm(std::size_t batch, BatchForm form) {
  forms_[batch].form = std::move(form);
}

void PgPipeline::queue(std::size_t number, std::optional<std::size_t> batch, const PgValues& values,
                       const QueuedDone& done) {
  if (!tx_.open()) {
    done(Status(Status::kTransactionLost), 0);
    return;
  }
  if (!batch || (batch_ && batch_->number != *batch)) closeBatch();
  Queued single = makeQueued(number, values, done);
  if (batch) {
    if (!batch_) {
      batch_ = Queued();
      batch_->number = *batch;
    }
    batch_->rows.push_back(std::move(single));
    if (batch_->rows.size() < kBatchRows) return;
    // A COPY's outcome may wait while the next batch fills; any other
    // batch's is read at once, so that memory stays flat.
    closeBatch();
    if (!copy_) drain();
    return;
  }
  finishCopy();
  queued_.push_back(std::move(single));
  send(queued_.back());
  if (queued_.size() >= kPipelineDepth) drain();
}

PgPipeline::Queued PgPipeline::makeQueued(std::size_t number, const PgValues& values, const QueuedDone& done) {
  Queued queued;
  queued.number = number;
  queued.done = done;
  queued.texts.reserve(values.size());
  for (const char* value : values) {
    queued.texts.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  return queued;
}

PgValues PgPipeline::valuesOf(const Queued& queued) {
  PgValues values;
  values.reserve(queued.texts.size());
  for (const auto& text : queued.texts) values.push_back(text ? text->c_str() : nullptr);
  return values;
}

void PgPipeline::closeBatch() {
  if (!batch_) return;
  Queued batch = std::move(*batch_);
  batch_.reset();
  finishCopy();  // its outcome decides how this batch goes
  Form& form = forms_[batch.number];
  if (!form.form.copySql.empty() && (form.copyNext || form.form.heldKeys) && copyBatch(batch, form)) return;
  sendBatch(std::move(batch));
}

// Sends `batch` as its batch statement, its rows' values as one array per column.
void PgPipeline::sendBatch(Queued batch) {
  const std::size_t columns = batch.rows.front().texts.size();
  for (std::size_t column = 0; column < columns; ++column) {
    std::string literal = "{";
    for (std::size_t row = 0; row < batch.rows.size(); ++row) {
      if (row > 0) literal += ',';
      appendArrayElement(batch.rows[row].texts[column], &literal);
    }
    literal += '}';
    batch.texts.emplace_back(std::move(literal));
  }
  queued_.push_back(std::move(batch));
  send(queued_.back());
}

std::string PgPipeline::keyOf(const Queued& row, const std::vector<int>& keyParams) {
  std::string key;
  for (int param : keyParams) {
    const auto& value = row.texts[static_cast<std::size_t>(param)];
    BatchKeys::appendPart(value ? value->data() : nullptr, value ? value->size() : 0, &key);
  }
  return key;
}

bool PgPipeline::copyBatch(Queued& batch, Form& form) {
  drainQueued();  // the outcomes of everything before the batch come first
  if (!tx_.open()) return false;
  std::vector<bool> held(batch.rows.size());
  std::vector<std::string> keys(batch.rows.size());
  std::unordered_set<std::string_view> seen;  // the keys of earlier rows of the batch
  seen.reserve(batch.rows.size());
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    keys[i] = keyOf(batch.rows[i], form.form.keyParams);
    held[i] = recent_.contains(keys[i]) || !seen.insert(keys[i]).second;
  }
  if (!form.copyNext) {
    if (!findHeldKeys(batch, form, &held)) return false;
  }
  copyData_.clear();
  appendCopyHeader(&copyData_);
  bool any = false;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    if (held[i]) continue;
    if (!appendCopyRow(form.form.rules, batch.rows[i].texts, &copyData_)) return false;
    any = true;
  }
  appendCopyTrailer(&copyData_);
  if (!any) {
    batchStored(batch, held, keys);
    return true;
  }
  Status status = tx_.copyStart(form.form.copySql, copyData_);
  if (!status.ok()) {
    copyFailed(batch, form, status);
    return true;
  }
  copy_ = PendingCopy{std::move(batch), std::move(held), std::move(keys)};
  return true;
}

bool PgPipeline::findHeldKeys(const Queued& batch, const Form& form, std::vector<bool>* held) {
  const std::vector<int>& keyParams = form.form.keyParams;
  std::vector<std::string> literals(keyParams.size() + 1, "{");
  bool any = false;
  for (std::size_t row = 0; row < batch.rows.size(); ++row) {
    const Queued& queued = batch.rows[row];
    bool complete = !(*held)[row];
    for (int param : keyParams) complete = complete && queued.texts[static_cast<std::size_t>(param)].has_value();
    if (!complete) continue;  // a NULL in the key is left to COPY and the batch form
    for (std::size_t k = 0; k < keyParams.size(); ++k) {
      if (any) literals[k] += ',';
      appendArrayElement(queued.texts[static_cast<std::size_t>(keyParams[k])], &literals[k]);
    }
    literals.back() += (any ? "," : "") + std::to_string(row);
    any = true;
  }
  if (!any) return true;
  PgValues values;
  for (std::string& literal : literals) values.push_back((literal += '}').c_str());
  ExecResult result;
  Status status = tx_.runOnce(*form.form.heldKeys, values, std::numeric_limits<int>::max(), &result);
  if (!status.ok()) {
    tx_.contain(std::move(status));
    return false;
  }
  for (const std::optional<std::string>& row : result.rows) {
    const std::size_t at = row ? std::strtoul(row->c_str(), nullptr, 10) : held->size();
    if (at < held->size()) (*held)[at] = true;
  }
  // A batch whose keys the table holds none of lets the next go with COPY.
  forms_[batch.number].copyNext = result.rows.empty();
  return true;
}

void PgPipeline::finishCopy() {
  if (!copy_) return;
  PendingCopy copy = std::move(*copy_);
  copy_.reset();
  Form& form = forms_[copy.batch.number];
  Status status = tx_.copyFinish();
  if (!status.ok()) {
    copyFailed(copy.batch, form, status);
    return;
  }
  batchStored(copy.batch, copy.held, copy.keys);
}

void PgPipeline::batchStored(Queued& batch, const std::vector<bool>& held, std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    Queued& row = batch.rows[i];
    if (!held[i]) tx_.record(row.number, valuesOf(row));
    recent_.add(std::move(keys[i]));
    row.done(Status::OK(), held[i] ? 0 : 1);
  }
}

// A COPY that met a key the tool did not know sends its batch again in the
// batch form; after any other failure each row goes alone, so that only the
// one that fails is lost.
void PgPipeline::copyFailed(Queued& batch, Form& form, const Status& status) {
  if (status.isDuplicate()) form.copyNext = false;
  if (status.isDuplicate() || !tx_.open()) {
    sendBatch(std::move(batch));
    return;
  }
  for (Queued& row : batch.rows) {
    queued_.push_back(std::move(row));
    send(queued_.back());
  }
}

// A row stored nothing because of a key that the server alone knew when its
// key is not among the recent ones; then the next batch skips COPY.
void PgPipeline::finishBatch(Queued& batch, Outcome& outcome) {
  Form& form = forms_[batch.number];
  bool serverFoundDuplicates = false;
  for (Queued& row : batch.rows) {
    std::string key = keyOf(row, form.form.keyParams);
    const bool stored = outcome.keys.take(key);
    if (!stored && !recent_.contains(key)) serverFoundDuplicates = true;
    recent_.add(std::move(key));
    row.done(Status::OK(), stored ? 1 : 0);
  }
  form.copyNext = !serverFoundDuplicates;
}

void PgPipeline::send(Queued& queued) {
  PGconn* conn = tx_.conn();
  if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) == 0) return;
  PgValues values = valuesOf(queued);
  queued.sent = PQsendQueryPrepared(conn, tx_.preparedName(queued.number).c_str(), static_cast<int>(values.size()),
                                    values.data(), nullptr, nullptr, 0) != 0;
}

void PgPipeline::drain() {
  closeBatch();
  finishCopy();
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
    if (handled < outcomes.size() && !outcomes[handled].skipped) {
      if (queued_[handled].rows.empty()) {
        outcomes[handled] = containFailed(queued_[handled], std::move(outcomes[handled].status));
        ++handled;
      } else {
        tx_.contain(std::move(outcomes[handled].status));
        oneByOne = std::move(queued_[handled].rows);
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
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(handled));
    queued_.insert(queued_.begin(), std::make_move_iterator(oneByOne.begin()),
                   std::make_move_iterator(oneByOne.end()));
    if (!tx_.open()) {
      for (Queued& queued : queued_) failAll(queued);
      queued_.clear();
    }
    for (Queued& queued : queued_) send(queued);
  }
}

// Hands on a lost transaction as the outcome of `queued`, or of each of its rows.
void PgPipeline::failAll(Queued& queued) {
  if (queued.rows.empty()) {
    queued.done(Status(Status::kTransactionLost), 0);
    return;
  }
  for (Queued& row : queued.rows) row.done(Status(Status::kTransactionLost), 0);
}

std::vector<PgPipeline::Outcome> PgPipeline::collect() {
  PGconn* conn = tx_.conn();
  std::vector<Outcome> outcomes(queued_.size());
  const bool synced = PQpipelineSync(conn) != 0;
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    Outcome& outcome = outcomes[i];
    if (!synced || !queued_[i].sent) {
      outcome.status = tx_.connectionStatus();
      continue;
    }
    bool failed = false;
    std::string key;
    for (PgResult part(PQgetResult(conn)); part; part.reset(PQgetResult(conn))) {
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
  if (synced) PgResult sync(PQgetResult(conn));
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
