#include "SQLHlp/postgres/pg_bulk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "SQLHlp/postgres/pg_status.h"

namespace brindlecot {
namespace {

constexpr std::size_t kPushRows = 256;  // rows read between pushes of a COPY
constexpr std::size_t kPollRows = 16;   // rows read between looks for the server's answer
constexpr std::size_t kPieceRows = 250;  // rows of a piece after a refused row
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
  stageSql_ = "truncate " + stage_ + "; copy " + stage_ + " from stdin (format binary); select i, state from " +
              function_ + "()";
  next_ = target_.copyAllowed ? Route::kCopy : Route::kStage;
}

void PgBulk::add(std::span<const BindValue> values) {
  Batch& batch = filling_;
  const std::size_t start = batch.tuples.size();
  Status status = values.size() == target_.types.size()
                      ? Status::OK()
                      : Status(Status::kInternalFailure, "wrong number of bind values");
  for (std::size_t i = 0; i < values.size() && status.ok(); ++i) status = checkValue(target_.types[i], values[i]);
  std::vector<std::size_t> fields;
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
    key.append(batch.tuples, fields[static_cast<std::size_t>(k)], fields[static_cast<std::size_t>(k) + 1] - fields[static_cast<std::size_t>(k)]);
  }
  if (!status.ok()) batch.tuples.resize(start);
  batch.ends.push_back(batch.tuples.size());
  batch.keys.push_back(std::move(key));
  batch.outcomes.push_back(status.ok() ? std::nullopt : std::optional<Status>(status));
  if (!flight_.inFlight) return;
  if (batch.outcomes.size() % kPushRows == 0) tx_.copyPush();
  if (batch.outcomes.size() % kPollRows == 0) poll(flight_);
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
  send(batch);
}

void PgBulk::send(Batch& batch) {
  const Status stage = batch.route == Route::kCopy ? Status::OK() : ensureStage();
  if (!stage.ok()) return finish(batch, stage);
  std::string sql;
  tx_.openBatchSavepoint(&sql);
  sql += batch.route == Route::kCopy ? "copy " + target_.table + " (" + columnList_ + ") from stdin (format binary)"
                                     : stageSql_;
  dataOf(batch);
  batch.started = tx_.copyStart(sql, batch.data);
  batch.inFlight = true;
}

// The function's answer names each row that stored nothing by its place
// among the rows sent, with its SQLSTATE.
Status PgBulk::throughStage(Batch& batch) {
  Status status = batch.started;
  batch.started = Status::OK();
  if (!status.ok()) return status;
  return tx_.finishRows([&batch](const char* place, const char* state) {
    const std::size_t at = place != nullptr ? std::strtoul(place, nullptr, 10) : 0;
    if (at == 0 || at > batch.sent.size() || state == nullptr) return;
    const bool held = std::strcmp(state, kHeldKey) == 0;
    batch.outcomes[batch.sent[at - 1]] = held ? Status(Status::kUniqueViolated) : postgresStatus(state, {});
  });
}

// The answer to the batch's COPY, or its stage. Where the server refused a
// row and named it, the batch is rolled back to its savepoint and goes in
// pieces around it.
void PgBulk::answered(Batch& batch) {
  batch.answered = true;
  const bool started = batch.started.ok();
  Status status = batch.route == Route::kCopy ? (started ? tx_.copyFinish() : batch.started) : throughStage(batch);
  const std::size_t failedAt = started ? tx_.failedRow() : 0;
  batch.failure = batch.result = status;
  if (status.ok() || batch.route != Route::kCopy || status.isDuplicate() || mustGiveUpLocks(status) ||
      failedAt == 0 || !tx_.rollBackBatch()) {
    return;
  }
  batch.inPieces = true;
  batch.to = batch.sent.size();
  refusedAt(batch, status, failedAt);
}

// Reads what the server has answered already, without waiting, and sends
// the next piece: the pieces of one batch go while the next one is read.
void PgBulk::poll(Batch& batch) {
  if (batch.route != Route::kCopy || (batch.answered && batch.piece == Piece::kNone) || !tx_.answerReady()) return;
  if (!batch.answered) return answered(batch);
  if (batch.piece != Piece::kNone) pieceAnswered(batch);
}

void PgBulk::settle() {
  if (!flight_.inFlight) return;
  Batch& batch = flight_;
  if (!batch.answered) answered(batch);
  while (batch.piece != Piece::kNone) pieceAnswered(batch);
  batch.inFlight = false;
  Status status = batch.result;
  // The last piece's savepoint.
  if (!pieceClose_.empty() && !tx_.simple(pieceClose_).ok()) {
    tx_.abandon();
    if (status.ok()) status = batch.failure;
  }
  pieceClose_.clear();
  for (int attempt = 1; !status.ok(); ++attempt) {
    batch.inPieces = false;
    for (std::size_t row : batch.sent) batch.outcomes[row].reset();
    const bool restart = mustGiveUpLocks(status);
    // The stage failed as a whole for a reason that another try would meet again.
    if (!restart && batch.route == Route::kStage) return finish(batch, status);
    if (restart ? attempt > kTransientRetries || !tx_.restart() : !tx_.rollBackBatch()) return finish(batch, status);
    stageGeneration_ = -1;  // made inside the savepoint, perhaps
    batch.route = Route::kStage;
    batch.sent.clear();
    for (std::size_t row = 0; row < batch.outcomes.size(); ++row) {
      if (!batch.outcomes[row]) batch.sent.push_back(row);
    }
    const Status stage = ensureStage();
    if (!stage.ok()) return finish(batch, stage);
    std::string sql;
    if (restart) tx_.openBatchSavepoint(&sql);
    dataOf(batch);
    batch.started = tx_.copyStart(sql + stageSql_, batch.data);
    status = throughStage(batch);
  }
  finish(batch, Status::OK());
}

// Pieces: the rows before a refused one go in one piece; the rest in
// pieces of kPieceRows (probes), so that the next refused row wastes
// little. A row named last in its probe may stand for a failure at the end
// of the statement (a foreign key): it goes alone, and must fail there too,
// else the batch goes through the stage. A row left out as a repeat of a
// refused row's key is tried itself afterwards, the first of each key, in
// probes of its own. Each piece's savepoint is closed by the query that
// opens the next one.
void PgBulk::sendPiece(Batch& batch, Piece kind, std::size_t from, std::size_t to) {
  std::string data;
  appendCopyHeader(&data);
  for (std::size_t i = from; i < to; ++i) data.append(tuple(batch, batch.sent[i]));
  appendCopyTrailer(&data);
  batch.piece = kind;
  batch.from = from;
  batch.to = to;
  batch.started = tx_.copyStart(pieceClose_ + "savepoint brindlecot_piece; copy " + target_.table + " (" +
                                    columnList_ + ") from stdin (format binary)",
                                data);
}

void PgBulk::pieceAnswered(Batch& batch) {
  const bool started = batch.started.ok();
  const Status status = started ? tx_.copyFinish() : batch.started;
  const std::size_t row = started ? tx_.failedRow() : 0;
  pieceClose_ = status.ok() ? "release savepoint brindlecot_piece; "
                            : "rollback to savepoint brindlecot_piece; release savepoint brindlecot_piece; ";
  switch (batch.piece) {
    case Piece::kProbe:
      return status.ok() ? probe(batch, batch.to) : refusedAt(batch, status, row);
    case Piece::kBefore:
      return status.ok() ? beforeStored(batch) : stopPieces(batch, status);
    case Piece::kAlone:
      return status.ok() ? stopPieces(batch, batch.refusal) : refused(batch, status);
    case Piece::kNone:
      return;
  }
}

// The probe [from, to) failed with `status` at its row `row` (1-based).
void PgBulk::refusedAt(Batch& batch, const Status& status, std::size_t row) {
  const std::size_t named = batch.from + row - 1;
  if (row == 0 || named >= batch.to || status.isDuplicate() || mustGiveUpLocks(status)) {
    return stopPieces(batch, status);
  }
  batch.named = named;
  batch.probeEnd = batch.to;
  batch.refusal = status;
  if (batch.from < named) return sendPiece(batch, Piece::kBefore, batch.from, named);
  beforeStored(batch);
}

void PgBulk::beforeStored(Batch& batch) {
  if (batch.named + 1 == batch.probeEnd) return sendPiece(batch, Piece::kAlone, batch.named, batch.probeEnd);
  refused(batch, batch.refusal);
}

void PgBulk::refused(Batch& batch, const Status& status) {
  batch.outcomes[batch.sent[batch.named]] = status;
  probe(batch, batch.named + 1);
}

void PgBulk::probe(Batch& batch, std::size_t from) {
  if (from == batch.sent.size()) sendRepeatsOfRefused(batch);
  if (from == batch.sent.size()) return stopPieces(batch, Status::OK());
  sendPiece(batch, Piece::kProbe, from, std::min(from + kPieceRows, batch.sent.size()));
}

void PgBulk::stopPieces(Batch& batch, const Status& status) {
  batch.piece = Piece::kNone;
  batch.result = status;
}

// Adds to batch.sent the first row left out of each key that refused rows
// had and no row sent stored: that key is free.
void PgBulk::sendRepeatsOfRefused(Batch& batch) {
  std::unordered_set<std::string_view> refused;
  for (std::size_t i : batch.sent) {
    if (batch.outcomes[i] && !batch.keys[i].empty()) refused.insert(batch.keys[i]);
  }
  for (std::size_t i : batch.sent) {
    if (!batch.outcomes[i]) refused.erase(batch.keys[i]);
  }
  if (refused.empty()) return;
  const std::unordered_set<std::size_t> sent(batch.sent.begin(), batch.sent.end());
  for (std::size_t i = 0; i < batch.outcomes.size(); ++i) {
    if (!batch.outcomes[i] && sent.count(i) == 0 && refused.erase(batch.keys[i]) > 0) batch.sent.push_back(i);
  }
}

// Every row still undecided gets `failure`, or, without one, was stored (a
// row left out as a repeat within the batch met its key). The rows stored
// go into the spool; the route of the next batch follows from what this
// one met.
void PgBulk::finish(Batch& batch, const Status& failure) {
  const bool copied = batch.route == Route::kCopy && !batch.inPieces && failure.ok();
  std::unordered_set<std::size_t> sent(batch.sent.begin(), batch.sent.end());
  bool heldFound = false;
  std::vector<std::size_t> stored;
  // Where the transaction is gone, the first row undecided carries the
  // failure, every one after it the lost transaction.
  const bool gone = !tx_.open();
  bool firstFailed = false;
  for (std::size_t row = 0; row < batch.outcomes.size(); ++row) {
    std::optional<Status>& outcome = batch.outcomes[row];
    if (!outcome && !failure.ok()) {
      outcome = gone && firstFailed ? Status(Status::kTransactionLost) : failure;
      firstFailed = true;
    } else if (!outcome) {
      outcome = sent.count(row) > 0 ? Status::OK() : Status(Status::kUniqueViolated);
    } else if (sent.count(row) > 0) {
      heldFound = heldFound || outcome->isDuplicate();
    }
    if (outcome->ok()) stored.push_back(row);
    if ((outcome->ok() || outcome->isDuplicate()) && !batch.keys[row].empty()) recent_.add(std::move(batch.keys[row]));
  }
  if (!failure.ok()) return;
  if (!copied) {
    batch.sent = std::move(stored);
    dataOf(batch);
  }
  if (batch.sent.size() > 0) tx_.recordRows(target_.number, batch.data);
  next_ = heldFound || !target_.copyAllowed ? Route::kStage : Route::kCopy;
}

void PgBulk::collect(std::vector<Status>* outcomes) {
  settle();
  for (std::optional<Status>& outcome : flight_.outcomes) outcomes->push_back(std::move(*outcome));
  flight_ = Batch();
}

// The stage and its function, made in the run's transaction when first
// needed (and again after a restart): a temporary table of the insert's
// columns, without their constraints, and a function that inserts its rows
// in their order (a fresh table's physical order) and reports each row that
// stored nothing: its place, and "23505" for a held key or the SQLSTATE of
// its failure. The rows whose key the table held before the batch (found
// through the unique key's index) are reported at once, so a file delivered
// again costs little (a row at a time through the index: the stage has no
// statistics, and a hashed plan would read the whole table for each batch);
// the others go in one insert (not into a table with
// rules, whose actions would read the stage anew), and only where that
// fails or stores fewer rows (a key held twice, a row refused) one by one,
// each in an exception block of its own. A deadlock or serialisation
// failure still ends the whole statement.
Status PgBulk::ensureStage() {
  if (stageGeneration_ == tx_.generation()) return Status::OK();
  std::string values, held;
  for (const std::string& column : target_.columns) values += (values.empty() ? "r." : ", r.") + column;
  for (int k : target_.mayRead ? target_.key : std::vector<int>()) {
    const std::string& column = target_.columns[static_cast<std::size_t>(k)];
    held += (held.empty() ? "" : " and ") + ("t." + column + " = s." + column);
  }
  // A lateral lookup with a limit: the planner takes the index for it.
  held = held.empty() ? "" : " left join lateral (select true as h from " + target_.table + " t where " + held + " limit 1) k on true";
  const std::string conflict = target_.hasRules ? "" : " on conflict do nothing";
  // The rows in their order, numbered from 1; `checked` with whether the
  // table held the key when the function began. That is asked once: a key
  // another run commits later is found by the row's own insert.
  const std::string numbered =
      "(select row_number() over (order by s.ctid)::integer as brindlecot_i, s.* from " + stage_ + " s) x";
  const std::string checked = "(select row_number() over (order by s.ctid)::integer as brindlecot_i, " +
                              (held.empty() ? std::string("false") : "k.h is not null") + " as brindlecot_held from " +
                              stage_ + " s" + held + ") x";
  const std::string sql =
      "savepoint brindlecot_stage; create temp table if not exists " + stage_.substr(8) + " as select " +
      columnList_ + " from " + target_.table + " with no data; create or replace function " + function_ +
      "() returns table (i integer, state text) language plpgsql as $brindlecot$ "
      "declare r record; c bigint; n bigint; held boolean[]; begin "
      "held := array(select x.brindlecot_held from " + checked + " order by x.brindlecot_i); "
      "return query select k, '" + kHeldKey + "'::text from generate_subscripts(held, 1) k where held[k]; "
      "get diagnostics c = row_count; n := cardinality(held) - c; "
      "if n = 0 then return; end if; "
      + (target_.hasRules ? std::string() :
      "begin insert into " + target_.table + " (" + columnList_ + ") select " + columnList_ + " from " + numbered +
      " where not held[x.brindlecot_i] order by x.brindlecot_i" + conflict + "; get diagnostics c = row_count; "
      "if c = n then return; end if; raise exception 'one by one'; "
      "exception when others then if sqlstate in ('40P01', '40001') then raise; end if; end; ") +
      "for r in select * from " + numbered + " where not held[x.brindlecot_i] order by x.brindlecot_i loop "
      "i := r.brindlecot_i; state := null; c := 0; begin insert into " + target_.table + " (" + columnList_ +
      ") values (" + values + ")" + conflict + "; get diagnostics c = row_count; "
      "exception when others then if sqlstate in ('40P01', '40001') then raise; end if; state := sqlstate; end; "
      "if state is null and c = 0 then state := '" + kHeldKey + "'; end if; "
      "if state is not null then return next; end if; end loop; end $brindlecot$; "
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
  if (status.ok()) status = tx_.copyStart(stageSql_, batch.data);
  if (status.ok()) status = throughStage(batch);
  return status;
}

}  // namespace brindlecot
