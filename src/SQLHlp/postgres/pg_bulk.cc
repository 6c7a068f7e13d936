#include "SQLHlp/postgres/pg_bulk.h"

#include <cstdlib>
#include <cstring>

#include "SQLHlp/postgres/pg_status.h"

namespace brindlecot {
namespace {

// Rows read between pushes of a batch in flight: into the table, COPY stores
// the rows as they come; into the stage, the function can begin only once
// all of them are there.
constexpr std::size_t kPushRows = 256;
constexpr std::size_t kStagePushRows = 16;
constexpr std::size_t kPollRows = 64;  // rows read between looks for the answer to a COPY
// Rows the stage's function stores per statement: few enough that a refused
// row wastes little of the work before it, enough that the statements cost
// little where none is refused; more where held keys are skipped, as a
// batch that skips many is mostly a file delivered again.
constexpr int kStageRows = 32;
constexpr int kSkippingRows = 256;
constexpr char kHeldKey[] = "23505";

void appendWord(std::uint16_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

void PgBulk::RecentKeys::add(std::string key) {
  if (current_.size() >= kBatchRows) {
    previous_.swap(current_);
    current_.clear();
  }
  current_.insert(std::move(key));
}

PgBulk::PgBulk(PgTransaction& tx, BulkTarget target) : tx_(tx), target_(std::move(target)) {
  stage_ = "pg_temp.brindlecot_stage" + std::to_string(target_.number);
  function_ = "pg_temp.brindlecot_store" + std::to_string(target_.number);
  for (const std::string& column : target_.columns) columnList_ += (columnList_.empty() ? "" : ",") + column;
  // The function's answer comes in the same query, after the COPY.
  stageSql_ = "truncate " + stage_ + " restart identity; copy " + stage_ + " (" + columnList_ +
              ") from stdin (format binary); select i, state from " + function_ + "(";
  next_ = target_.copyAllowed ? Route::kCopy : Route::kStage;
}

void PgBulk::add(std::span<const BindValue> values) {
  Batch& batch = filling_;
  const std::size_t start = batch.tuples.size();
  Status status = values.size() == target_.types.size()
                      ? Status::OK()
                      : Status(Status::kInternalFailure, "wrong number of bind values");
  for (std::size_t i = 0; i < values.size() && status.ok(); ++i) status = checkValue(target_.types[i], values[i]);
  std::vector<std::size_t>& fields = fieldStarts_;
  fields.clear();
  if (status.ok()) {
    appendWord(static_cast<std::uint16_t>(values.size()), &batch.tuples);
    for (std::size_t i = 0; i < values.size() && status.ok(); ++i) {
      fields.push_back(batch.tuples.size());
      if (!appendField(target_.types[i], values[i], &batch.tuples)) status = Status(Status::kInvalidNumber);
    }
    fields.push_back(batch.tuples.size());
  }
  std::string key;
  for (int k : target_.key) {
    if (!status.ok() || values[static_cast<std::size_t>(k)].kind == BindValue::Kind::kNull) {
      key.clear();
      break;
    }
    const std::size_t field = static_cast<std::size_t>(k);
    key.append(batch.tuples, fields[field], fields[field + 1] - fields[field]);
  }
  if (!status.ok()) batch.tuples.resize(start);
  batch.ends.push_back(batch.tuples.size());
  batch.keys.push_back(std::move(key));
  batch.outcomes.push_back(status.ok() ? std::nullopt : std::optional<Status>(status));
  if (!flight_.inFlight) return;
  if (batch.outcomes.size() % (flight_.route == Route::kCopy ? kPushRows : kStagePushRows) == 0) tx_.copyPush();
  if (batch.outcomes.size() % kPollRows == 0) poll(false);
}

std::string_view PgBulk::tuple(const Batch& batch, std::size_t row) const {
  const std::size_t start = row == 0 ? 0 : batch.ends[row - 1];
  return std::string_view(batch.tuples).substr(start, batch.ends[row] - start);
}

void PgBulk::dataOf(Batch& batch) {
  batch.data.clear();
  appendCopyHeader(&batch.data);
  for (std::size_t row : batch.sent) batch.data.append(tuple(batch, row));
  appendCopyTrailer(&batch.data);
}

void PgBulk::submit() {
  flight_ = std::move(filling_);
  filling_ = Batch();
  Batch& batch = flight_;
  batch.route = next_;
  if (!tx_.open()) return finish(batch, Status(Status::kTransactionLost));
  std::unordered_set<std::string_view> sent;
  for (std::size_t row = 0; row < batch.outcomes.size(); ++row) {
    if (batch.outcomes[row]) continue;
    const std::string& key = batch.keys[row];
    if (!key.empty() && recent_.holds(key)) {
      batch.outcomes[row] = Status(Status::kUniqueViolated);
      continue;
    }
    // A repeat within the batch: COPY would refuse the whole batch for it.
    if (batch.route == Route::kCopy && !key.empty() && !sent.insert(key).second) continue;
    batch.sent.push_back(row);
  }
  if (batch.sent.empty()) return finish(batch, Status::OK());
  send(batch, skipHeld_);
}

// Sends the batch by its route (through the stage skipping held keys where
// `skipHeld`); a failure to send is its answer.
void PgBulk::send(Batch& batch, bool skipHeld) {
  batch.started = batch.route == Route::kCopy ? Status::OK() : ensureStage();
  batch.inFlight = true;
  if (!batch.started.ok()) return;
  std::string sql;
  tx_.openBatchSavepoint(&sql);
  sql += batch.route == Route::kCopy ? "copy " + target_.table + " (" + columnList_ + ") from stdin (format binary)"
                                     : stageSql(skipHeld);
  dataOf(batch);
  batch.started = tx_.copyStart(sql, batch.data);
}

// The function's answer names each row that stored nothing by its place
// among the rows sent, with its SQLSTATE.
Status PgBulk::answer(Batch& batch) {
  Status status = batch.started;
  batch.started = Status::OK();
  if (!status.ok()) return status;
  if (batch.route == Route::kCopy) return tx_.copyFinish();
  return tx_.copyFinish([&batch](const char* place, const char* state) {
    const std::size_t at = place != nullptr ? std::strtoul(place, nullptr, 10) : 0;
    if (at == 0 || at > batch.sent.size() || state == nullptr) return;
    const bool held = std::strcmp(state, kHeldKey) == 0;
    batch.outcomes[batch.sent[at - 1]] = held ? Status(Status::kUniqueViolated) : postgresStatus(state, {});
  });
}

// Reads the answer to the batch in flight, once it is there or, with
// `wait`, waiting for it. Where the batch failed it goes again (resend()),
// and the answer to that is read in turn; a COPY's answer is read as soon as
// it is there, so that its batch goes again while the next one is read.
void PgBulk::poll(bool wait) {
  Batch& batch = flight_;
  while (batch.inFlight && (wait || (batch.route == Route::kCopy && tx_.answerReady()))) {
    const Status status = answer(batch);
    if (!status.ok() && resend(batch, status)) continue;
    batch.inFlight = false;
    finish(batch, status);
  }
}

// A batch that failed goes again through the stage, which reports each
// row's outcome: back at its savepoint where COPY failed, in a transaction
// begun anew after a deadlock or serialisation conflict. False where it
// cannot: the stage failed as a whole for a reason that another try would
// meet again, or the transaction is gone.
bool PgBulk::resend(Batch& batch, const Status& status) {
  for (std::size_t row : batch.sent) batch.outcomes[row].reset();
  const bool restart = mustGiveUpLocks(status);
  if (!restart && batch.route == Route::kStage) return false;
  if (restart ? ++batch.restarts > kTransientRetries || !tx_.restart() : !tx_.rollBackBatch()) return false;
  if (!restart) stageGeneration_ = -1;  // made inside the savepoint, perhaps; a restart begins a new generation
  batch.route = Route::kStage;
  batch.sent.clear();
  for (std::size_t row = 0; row < batch.outcomes.size(); ++row) {
    if (!batch.outcomes[row]) batch.sent.push_back(row);
  }
  send(batch, skipHeld_ || status.isDuplicate());
  return true;
}

// Every row still undecided gets `failure` (where the transaction is gone,
// the first one; the others the lost transaction) or, without one, was
// stored, or met the key of a repeat left out of the batch. The rows stored
// go into the spool; what this batch met sets the route of the next.
void PgBulk::finish(Batch& batch, const Status& failure) {
  std::vector<bool> sent(batch.outcomes.size());
  for (std::size_t row : batch.sent) sent[row] = true;
  const std::size_t sentRows = batch.sent.size();
  const bool gone = !tx_.open();
  bool failed = false;   // an undecided row took `failure`
  bool met = false;      // a row sent stored nothing
  std::size_t held = 0;  // rows sent whose key was held
  std::vector<std::size_t> stored;
  for (std::size_t row = 0; row < batch.outcomes.size(); ++row) {
    std::optional<Status>& outcome = batch.outcomes[row];
    if (!outcome && !failure.ok()) {
      outcome = gone && failed ? Status(Status::kTransactionLost) : failure;
      failed = true;
    } else if (!outcome) {
      outcome = sent[row] ? Status::OK() : Status(Status::kUniqueViolated);
    } else if (sent[row]) {
      met = true;
      held += outcome->isDuplicate() ? 1 : 0;
    }
    if (outcome->ok()) stored.push_back(row);
    if ((outcome->ok() || outcome->isDuplicate()) && !batch.keys[row].empty()) recent_.add(std::move(batch.keys[row]));
  }
  if (!failure.ok()) return;
  if (batch.route != Route::kCopy) {
    batch.sent = std::move(stored);
    dataOf(batch);
  }
  if (!batch.sent.empty()) tx_.recordRows(target_.number, batch.data);
  next_ = met || !target_.copyAllowed ? Route::kStage : Route::kCopy;
  // A held key costs a failed statement where the stage does not skip held
  // keys; skipping costs each row a little and a refused row more: worth it
  // where most rows are held, a file delivered again.
  skipHeld_ = held * 2 > sentRows;
}

void PgBulk::collect(std::vector<Status>* outcomes) {
  settle();
  for (std::optional<Status>& outcome : flight_.outcomes) outcomes->push_back(std::move(*outcome));
  flight_ = Batch();
}

// The stage and its function, made in the run's transaction when first
// needed and again in a new one. The stage holds the insert's columns
// without their constraints, its rows numbered in order and indexed by
// their number, so that a statement reads only its own rows (by their
// places instead, a plan made while the stage was small reads all of it for
// every statement). The function stores them in order, kStageRows per
// statement (one into a table with rules, whose actions would read the stage
// anew), each statement in an exception block of its own, and returns each
// row that stored nothing: its number and SQLSTATE ("23505" for a held key).
//  - As it reads each row, a statement notes the row's number in a sequence,
//    which a failure does not undo. Where a statement fails at a row, that
//    row is reported and the statement goes again without it; where it fails
//    before its first row or at its last (a check at the statement's end, a
//    foreign key, may stand for any row), its rows go one at a time.
//  - With skip_, a held key stores nothing ("on conflict do nothing") and
//    the statement returns the numbers of the rows it stored, so the others
//    are reported held; without, a held key fails its row as above.
//  - A deadlock or serialisation failure ends the whole function.
Status PgBulk::ensureStage() {
  if (stageGeneration_ == tx_.generation()) return Status::OK();
  const std::string counter = "'pg_temp.brindlecot_at" + std::to_string(target_.number) + "'";
  const std::string rows = target_.hasRules ? "1"
                                            : "case when skip_ then " + std::to_string(kSkippingRows) + " else " +
                                                  std::to_string(kStageRows) + " end";
  const std::string insert = "insert into " + target_.table + " (" + columnList_ + ") select " + columnList_ +
                             " from (select y.*, setval(" + counter + ", y.brindlecot_i) from (select * from " +
                             stage_ + " x where x.brindlecot_i between first_ and last_ and not done_[x.brindlecot_i] "
                             "order by x.brindlecot_i offset 0) y offset 0) z";
  const std::string held = "return query select x, '" + std::string(kHeldKey) +
                           "'::text from generate_series(first_, last_) x ";
  // Into a table with rules a row that stored nothing without a failure
  // counts as held.
  const std::string store =
      target_.hasRules ? insert + "; get diagnostics n_ = row_count; if n_ = 0 then " + held +
                             "where not done_[x]; end if; "
                       : "if skip_ then with stored as (" + insert + " on conflict do nothing returning currval(" +
                             counter + ")::integer as k) select array(select k from stored) into stored_; " + held +
                             "left join unnest(stored_) k on k = x where k is null and not done_[x]; else " + insert +
                             "; end if; ";
  const std::string sql =
      "savepoint brindlecot_stage; drop table if exists " + stage_ + "; create temp table " + stage_.substr(8) +
      " as select " + columnList_ + " from " + target_.table + " with no data; alter table " + stage_ +
      " add column brindlecot_i integer generated always as identity (cache 10000) primary key; "
      "create temp sequence if not exists " + counter.substr(9, counter.size() - 10) + " minvalue 0; "
      "create or replace function " + function_ + "(skip_ boolean) returns table (i integer, state text) language plpgsql as "
      "$brindlecot$ declare done_ boolean[]; stored_ integer[]; first_ integer := 1; last_ integer; at_ bigint; n_ bigint; "
      "begin done_ := array(select false from " + stage_ + " s order by s.brindlecot_i); "
      "while first_ <= cardinality(done_) loop "
      "last_ := least(first_ + " + rows + " - 1, cardinality(done_)); "
      "loop begin perform setval(" + counter + ", first_ - 1); "
      + store + "first_ := last_ + 1; exit; "
      "exception when others then if sqlstate in ('40P01', '40001') then raise; end if; "
      "at_ := currval(" + counter + "); "
      "if first_ = last_ then "
      "if not done_[first_] then i := first_; state := sqlstate; return next; done_[first_] := true; end if; "
      "first_ := first_ + 1; exit; "
      "elsif at_ < first_ or at_ >= last_ then last_ := first_; "
      "else i := at_; state := sqlstate; return next; done_[at_] := true; end if; "
      "end; end loop; end loop; end $brindlecot$; "
      "release savepoint brindlecot_stage";
  Status status = tx_.simple(sql);
  if (!status.ok()) {
    if (!tx_.simple("rollback to savepoint brindlecot_stage; release savepoint brindlecot_stage").ok()) tx_.abandon();
    return status;
  }
  stageGeneration_ = tx_.generation();
  return status;
}

Status PgBulk::replay(std::string_view data) {
  Batch batch;
  batch.route = Route::kStage;
  batch.data.assign(data);
  batch.sent.assign(1, 0);  // the function's answer is not needed
  batch.outcomes.resize(1);
  Status status = ensureStage();
  if (status.ok()) status = tx_.copyStart(stageSql(false), batch.data);
  if (status.ok()) status = answer(batch);
  return status;
}

}  // namespace brindlecot
