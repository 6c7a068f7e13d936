/*
 * Translates Oracle-style SQL and bind values for the backend, and carries results back as the
 * tool's Windows-1252 text. Session::prepare rewrites the "VQSYSTEM." prefix and each ":bN" bind
 * into the backend's dialect. A Statement then converts every bound text: empty text becomes NULL,
 * a date column goes through toDate, and non-ASCII text goes to UTF-8. Every backend result passes
 * through Session::guard, which latches transactionLost_ once the backend's transaction is gone;
 * every later bind and commit then fails with kTransactionLost. A Statement holds a raw Session
 * pointer, so it must be destroyed before its Session.
 */
#include "SQLHlp/session.h"

#include <cctype>
#include <limits>

#include "SQLHlp/oracle_date.h"
#include "util/cp1252.h"

namespace brindlecot {
namespace {

// Matched case-sensitively, so a lowercase "vqsystem." is passed through unchanged.
constexpr std::string_view kOracleSchema = "VQSYSTEM.";

// Length of the bind ":bN" at `pos`, or 0 when there is none.
std::size_t bindLength(std::string_view sql, std::size_t pos) {
  if (sql.compare(pos, 2, ":b") != 0) return 0;
  std::size_t end = pos + 2;
  while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
  return end > pos + 2 ? end - pos : 0;
}

}  // namespace

// Parameters are numbered by order of appearance, not by N: "a=:b2 and c=:b2" becomes
// dialect.parameter(1) and dialect.parameter(2), with params 2.
TranslatedSql translateSql(std::string_view oracleSql, const SqlDialect& dialect) {
  TranslatedSql out;
  std::size_t pos = 0;
  while (pos < oracleSql.size()) {
    if (oracleSql.substr(pos).starts_with(kOracleSchema)) {
      out.sql += dialect.schemaPrefix;
      pos += kOracleSchema.size();
      continue;
    }
    if (std::size_t bind = bindLength(oracleSql, pos); bind > 0) {
      out.sql += dialect.parameter(++out.params);
      pos += bind;
      continue;
    }
    out.sql += oracleSql[pos++];
  }
  return out;
}

Statement::Statement(Session* session, std::vector<bool> isDate, bool isInsert,
                     std::unique_ptr<BackendStatement> backend)
    : session_(session), isDate_(std::move(isDate)), isInsert_(isInsert), backend_(std::move(backend)) {
  // Both vectors have one slot per parameter; sent_[i] holds the converted text that bound_[i] is
  // built from.
  bound_.resize(isDate_.size());
  sent_.resize(isDate_.size());
}

// An empty text becomes NULL before any check, so an empty terminal is stored as NULL and an empty
// id hits a NOT NULL column. Non-text values are bound as given.
Status Statement::bind(std::span<const BindValue> params) {
  if (session_->transactionLost_) return Status(Status::kTransactionLost);
  if (params.size() != bound_.size()) {
    return Status(Status::kInternalFailure, "wrong number of bind values");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    BindValue value = params[i];
    if (value.kind == BindValue::Kind::kText && value.text.empty()) value = BindValue::Null();
    if (value.kind == BindValue::Kind::kText) {
      Status status = sendable(i, &value);
      if (!status.ok()) return status;
    }
    bound_[i] = value;
  }
  return Status::OK();
}

// For a date column toDate does the checking: "20230229073015" fails as 2023 has no 29 February. A
// non-date ASCII text is sent unchanged, and any other text is converted from Windows-1252 to
// UTF-8.
Status Statement::sendable(std::size_t i, BindValue* value) {
  if (isDate_[i]) {
    Status date = toDate(value->text, &sent_[i]);
    if (!date.ok()) return date;
    *value = BindValue::Text(sent_[i]);
    return date;
  }
  if (isAscii(value->text)) return Status::OK();
  windows1252ToUtf8(value->text, &sent_[i]);
  *value = BindValue::Text(sent_[i]);
  return Status::OK();
}

// The result is cleared first, so a failed execution leaves no rows from an earlier call.
Status Statement::run(std::span<const BindValue> params, int maxRows, ExecResult* result) {
  Status status = bind(params);
  if (!status.ok()) return status;
  result->rowsAffected = 0;
  result->rows.clear();
  return session_->guard(backend_->execute(bound_, maxRows, result));
}

// An insert that changed no row is reported as kUniqueViolated; this is the duplicate case the
// tests expect.
Status Statement::outcome(const Status& status, long long rowsAffected) const {
  if (status.ok() && isInsert_ && rowsAffected == 0) return Status(Status::kUniqueViolated);
  return status;
}

Status Statement::execute(std::span<const BindValue> params) {
  Status status = run(params, 0, &result_);
  if (!status.ok()) return status;
  return outcome(status, result_.rowsAffected);
}

// A row whose bind fails never reaches the backend. Its status is still recorded in filling_, so
// collect can keep each row in its place.
void Statement::add(std::span<const BindValue> params) {
  Status status = bind(params);
  if (status.ok()) backend_->add(bound_);
  filling_.push_back(status.ok() ? std::nullopt : std::optional<Status>(std::move(status)));
}

// Only one batch is in flight at a time; a new submit replaces inFlight_.
void Statement::submit() {
  backend_->submit();
  inFlight_ = std::move(filling_);
  filling_.clear();
}

// Statuses decided at add time are reported in place, and the others take the backend's outcomes
// in order. With three rows and a failed bind on the second, the backend gives two outcomes, for
// the first and third rows. A missing outcome becomes kInternalFailure.
void Statement::collect(std::vector<Status>* outcomes) {
  backendOutcomes_.clear();
  backend_->collect(&backendOutcomes_);
  std::size_t next = 0;
  for (std::optional<Status>& decided : inFlight_) {
    if (decided) {
      outcomes->push_back(std::move(*decided));
    } else if (next < backendOutcomes_.size()) {
      outcomes->push_back(session_->guard(std::move(backendOutcomes_[next++])));
    } else {
      outcomes->push_back(Status(Status::kInternalFailure, "an outcome is missing"));
    }
  }
  inFlight_.clear();
}

namespace {

// A text the database delivered, as the tool's Windows-1252 text.
void toWindows1252(std::optional<std::string>& value) {
  // NULL and ASCII values need no conversion.
  if (!value || isAscii(*value)) return;
  std::string text;
  utf8ToWindows1252(*value, &text);
  *value = std::move(text);
}

}  // namespace

// Two rows are asked for, just enough to tell exactly one row from more than one.
Status Statement::selectOne(std::span<const BindValue> params, std::optional<std::string>* value) {
  value->reset();
  Status status = run(params, 2, &result_);
  if (!status.ok()) return status;
  if (result_.rows.empty()) return Status::NoRow();
  if (result_.rows.size() > 1) return Status(Status::kTooManyRows);
  *value = std::move(result_.rows.front());
  toWindows1252(*value);
  return status;
}

Status Statement::selectAll(std::span<const BindValue> params, std::vector<std::optional<std::string>>* values) {
  values->clear();
  Status status = run(params, std::numeric_limits<int>::max(), &result_);
  if (!status.ok()) return status;
  values->swap(result_.rows);
  for (std::optional<std::string>& value : *values) toWindows1252(value);
  return status;
}

Session::Session(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Session::~Session() = default;

// When setSchema fails, *out is left untouched and no Session exists.
Status Session::Open(std::unique_ptr<Backend> backend, std::string_view schema,
                     std::unique_ptr<Session>* out) {
  Status status = backend->setSchema(schema);
  if (!status.ok()) return status;
  out->reset(new Session(std::move(backend)));
  return status;
}

// The date flags follow shape.columns in order, so bind values must come in column order.
Status Session::prepareInsert(const InsertShape& shape, std::unique_ptr<Statement>* out) {
  std::unique_ptr<BackendStatement> backendStatement;
  Status status = backend_->prepareInsert(shape, &backendStatement);
  if (!status.ok()) return status;
  std::vector<bool> isDate;
  for (const InsertShape::Column& column : shape.columns) isDate.push_back(column.isDate);
  out->reset(new Statement(this, std::move(isDate), true, std::move(backendStatement)));
  return status;
}

// A plain statement gets no date columns, and each of its parameters is converted only as text.
Status Session::prepare(std::string_view oracleSql, std::unique_ptr<Statement>* out) {
  TranslatedSql translated = translateSql(oracleSql, backend_->dialect());
  std::unique_ptr<BackendStatement> backendStatement;
  Status status = backend_->prepare(translated.sql, &backendStatement);
  if (!status.ok()) return status;
  out->reset(new Statement(this, std::vector<bool>(translated.params, false), false,
                           std::move(backendStatement)));
  return status;
}

// The first failing status, such as kConnectionLost, is kept as is; only a successful result is
// turned into kTransactionLost.
Status Session::guard(Status status) {
  if (backend_->transactionOpen()) return status;
  transactionLost_ = true;
  return status.ok() ? Status(Status::kTransactionLost) : status;
}

// Once lost, the state stays lost: the backend is never asked to commit again.
Status Session::commit() {
  if (transactionLost_ || !backend_->transactionOpen()) {
    transactionLost_ = true;
    return Status(Status::kTransactionLost);
  }
  return backend_->commit();
}

}  // namespace brindlecot
