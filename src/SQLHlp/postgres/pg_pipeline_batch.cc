// How a batch of the pipeline goes (pg_pipeline.h): with COPY, after asking
// which of its keys are held, or in its batch form; and how its rows'
// outcomes are handed on.
#include "SQLHlp/postgres/pg_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "SQLHlp/postgres/pg_copy.h"

namespace brindlecot {

// The batch's rows are read while the one before is on its way, so its
// COPY data is ready when that one's outcome is known. A row whose key an
// earlier row of the run or of the batch had is held; a key on its way
// counts, as its batch stores it or finds it held either way, unless its
// rows must go one by one (forgetRecent()).
void PgPipeline::addToBatch(Queued row) {
  Form& form = forms_[batch_->number];
  if (batch_->rows.empty()) {
    batch_->rows.reserve(kBatchRows);
    batch_->held.reserve(kBatchRows);
    batch_->epoch = recentEpoch_;
    batch_->encoded = form.form.copy.has_value() && form.copyNext;
    if (batch_->encoded) appendCopyHeader(&batch_->copyData);
  }
  const bool held = recent_.check(keyOf(row.texts, form.form.keyParams));
  if (batch_->encoded && !held) batch_->encoded = appendCopyRow(form.form.rules, row.texts, &batch_->copyData);
  batch_->held.push_back(held);
  batch_->rows.push_back(Row{row.number, std::move(row.texts), std::move(row.done)});
}

void PgPipeline::forgetRecent() {
  recent_.clear();
  ++recentEpoch_;
}

void PgPipeline::rehold(Queued& batch) {
  const std::vector<int>& keyParams = forms_[batch.number].form.keyParams;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    batch.held[i] = !seen.insert(keyOf(batch.rows[i].texts, keyParams)).second;
  }
  batch.encoded = false;
}

void PgPipeline::closeBatch() {
  if (!batch_) return;
  Queued batch = std::move(*batch_);
  batch_.reset();
  // The outcome of the batch before decides how this one goes; its rows'
  // outcomes are handed on once this one is on its way, so that the server
  // does not wait while they are reported.
  finishHeldKeys();
  std::optional<Queued> stored = copyOutcome();
  Form& form = forms_[batch.number];
  if (!form.form.copy.has_value() || !(form.copyNext || form.form.heldKeys) || !copyBatch(batch, form)) {
    sendBatch(std::move(batch));
  }
  if (stored) handOnStored(*stored);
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
    batch.texts.add(literal);
  }
  queued_.push_back(std::move(batch));
  send(queued_.back());
}

std::string PgPipeline::keyOf(const PackedValues& texts, const std::vector<int>& keyParams) {
  std::string key;
  for (int param : keyParams) {
    const std::optional<std::string_view> value = texts[static_cast<std::size_t>(param)];
    BatchKeys::appendPart(value ? value->data() : nullptr, value ? value->size() : 0, &key);
  }
  return key;
}

bool PgPipeline::copyBatch(Queued& batch, Form& form) {
  drainQueued();  // the outcomes of everything before the batch come first
  if (!tx_.open()) return false;
  if (batch.epoch != recentEpoch_) rehold(batch);
  if (!form.copyNext) return askHeldKeys(batch, form);
  return sendCopy(batch, form);
}

bool PgPipeline::sendCopy(Queued& batch, Form& form) {
  if (!batch.encoded) {
    batch.copyData.clear();
    appendCopyHeader(&batch.copyData);
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
      if (!batch.held[i] && !appendCopyRow(form.form.rules, batch.rows[i].texts, &batch.copyData)) return false;
    }
  }
  if (std::find(batch.held.begin(), batch.held.end(), false) == batch.held.end()) {
    batch.copyData.clear();  // nothing to send
    batchStored(batch);
    return true;
  }
  appendCopyTrailer(&batch.copyData);
  Status status = tx_.copyStart(*form.form.copy, batch.copyData);
  if (!status.ok()) {
    copyFailed(batch, form, status);
    return true;
  }
  copy_ = std::move(batch);
  return true;
}

// The question goes while the next batch is read.
bool PgPipeline::askHeldKeys(Queued& batch, Form& form) {
  const std::vector<int>& keyParams = form.form.keyParams;
  std::vector<std::string> literals(keyParams.size() + 1, "{");
  bool any = false;
  for (std::size_t row = 0; row < batch.rows.size(); ++row) {
    const Row& queued = batch.rows[row];
    bool complete = !batch.held[row];
    for (int param : keyParams) complete = complete && queued.texts[static_cast<std::size_t>(param)].has_value();
    if (!complete) continue;  // a NULL in the key is left to COPY and the batch form
    for (std::size_t k = 0; k < keyParams.size(); ++k) {
      if (any) literals[k] += ',';
      appendArrayElement(queued.texts[static_cast<std::size_t>(keyParams[k])], &literals[k]);
    }
    literals.back() += (any ? "," : "") + std::to_string(row);
    any = true;
  }
  if (!any) return sendCopy(batch, form);
  PgValues values;
  for (std::string& literal : literals) values.push_back((literal += '}').c_str());
  Status status = tx_.sendQuery(*form.form.heldKeys, values);
  if (!status.ok()) {
    tx_.contain(std::move(status));
    return false;
  }
  asking_ = std::move(batch);
  return true;
}

void PgPipeline::finishHeldKeys() {
  if (!asking_) return;
  Queued batch = std::move(*asking_);
  asking_.reset();
  Form& form = forms_[batch.number];
  ExecResult result;
  Status status = tx_.readQuery(&result);
  if (!status.ok()) {
    tx_.contain(std::move(status));
    sendBatch(std::move(batch));
    return;
  }
  for (const std::optional<std::string>& row : result.rows) {
    const std::size_t at = row ? std::strtoul(row->c_str(), nullptr, 10) : batch.held.size();
    if (at < batch.held.size()) batch.held[at] = true;
  }
  // A batch whose keys the table holds none of lets the next go with COPY.
  form.copyNext = result.rows.empty();
  batch.encoded = false;
  if (!sendCopy(batch, form)) sendBatch(std::move(batch));
}

void PgPipeline::finishPending() {
  finishHeldKeys();
  finishCopy();
}

void PgPipeline::finishCopy() {
  if (std::optional<Queued> stored = copyOutcome()) handOnStored(*stored);
}

std::optional<PgPipeline::Queued> PgPipeline::copyOutcome() {
  if (!copy_) return std::nullopt;
  Queued batch = std::move(*copy_);
  copy_.reset();
  Status status = tx_.copyFinish();
  if (!status.ok()) {
    copyFailed(batch, forms_[batch.number], status);
    return std::nullopt;
  }
  recordStored(batch);
  return batch;
}

void PgPipeline::batchStored(Queued& batch) {
  recordStored(batch);
  handOnStored(batch);
}

// The spool keeps the COPY's data, which is what a replay sends again.
void PgPipeline::recordStored(const Queued& batch) {
  if (!batch.copyData.empty()) tx_.recordCopy(*forms_[batch.number].form.copy, batch.copyData);
}

void PgPipeline::handOnStored(Queued& batch) {
  for (std::size_t i = 0; i < batch.rows.size(); ++i) batch.rows[i].done(Status::OK(), batch.held[i] ? 0 : 1);
}

// A COPY that met a key the tool did not know sends its batch again in the
// batch form; after any other failure each row goes alone, so that only the
// one that fails is lost.
void PgPipeline::copyFailed(Queued& batch, Form& form, const Status& status) {
  std::string().swap(batch.copyData);
  if (status.isDuplicate()) form.copyNext = false;
  if (status.isDuplicate() || !tx_.open()) {
    sendBatch(std::move(batch));
    return;
  }
  forgetRecent();
  for (Row& row : batch.rows) {
    queued_.push_back(singleOf(std::move(row)));
    send(queued_.back());
  }
}

// A row stored nothing because of a key that the server alone knew when it
// was not held; then the next batch skips COPY.
void PgPipeline::finishBatch(Queued& batch, Outcome& outcome) {
  bool serverFoundDuplicates = false;
  const std::vector<int>& keyParams = forms_[batch.number].form.keyParams;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    const bool stored = outcome.keys.take(keyOf(batch.rows[i].texts, keyParams));
    if (!stored && !batch.held[i]) serverFoundDuplicates = true;
    batch.rows[i].done(Status::OK(), stored ? 1 : 0);
  }
  forms_[batch.number].copyNext = !serverFoundDuplicates;
}

}  // namespace brindlecot
