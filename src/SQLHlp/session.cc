#include "SQLHlp/session.h"

#include <cctype>
#include <limits>

#include "SQLHlp/oracle_date.h"
#include "util/cp1252.h"

namespace brindlecot {
namespace {

constexpr std::string_view kOracleSchema = "VQSYSTEM.";

// Length of the bind ":bN" at `pos`, or 0 when there is none.
std::size_t bindLength(std::string_view sql, std::size_t pos) {
  if (sql.compare(pos, 2, ":b") != 0) return 0;
  std::size_t end = pos + 2;
  while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
  return end > pos + 2 ? end - pos : 0;
}

}  // namespace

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
  bound_.resize(isDate_.size());
  sent_.resize(isDate_.size());
}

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

Status Statement::run(std::span<const BindValue> params, int maxRows, ExecResult* result) {
  Status status = bind(params);
  if (!status.ok()) return status;
  result->rowsAffected = 0;
  result->rows.clear();
  return session_->guard(backend_->execute(bound_, maxRows, result));
}

Status Statement::outcome(const Status& status, long long rowsAffected) const {
  if (status.ok() && isInsert_ && rowsAffected == 0) return Status(Status::kUniqueViolated);
  return status;
}

Status Statement::execute(std::span<const BindValue> params) {
  Status status = run(params, 0, &result_);
  if (!status.ok()) return status;
  return outcome(status, result_.rowsAffected);
}

void Statement::queue(std::span<const BindValue> params, Done done) {
  std::uint64_t ticket = session_->expectOutcome(std::move(done));
  Status status = bind(params);
  if (!status.ok()) {
    session_->deliverOutcome(ticket, std::move(status));
    return;
  }
  backend_->queue(bound_, [this, ticket](const Status& backendStatus, long long rowsAffected) {
    session_->deliverOutcome(ticket, outcome(session_->guard(backendStatus), rowsAffected));
  });
}

namespace {

// A text the database delivered, as the tool's Windows-1252 text.
void toWindows1252(std::optional<std::string>& value) {
  if (!value || isAscii(*value)) return;
  std::string text;
  utf8ToWindows1252(*value, &text);
  *value = std::move(text);
}

}  // namespace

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

Status Session::Open(std::unique_ptr<Backend> backend, std::string_view schema,
                     std::unique_ptr<Session>* out) {
  Status status = backend->setSchema(schema);
  if (!status.ok()) return status;
  out->reset(new Session(std::move(backend)));
  return status;
}

Status Session::prepareInsert(const InsertSpec& spec, std::unique_ptr<Statement>* out) {
  std::unique_ptr<BackendStatement> backendStatement;
  Status status = backend_->prepareInsert(spec, &backendStatement);
  if (!status.ok()) return status;
  std::vector<bool> isDate;
  for (const InsertSpec::Column& column : spec.columns) isDate.push_back(column.isDate);
  out->reset(new Statement(this, std::move(isDate), true, std::move(backendStatement)));
  return status;
}

Status Session::prepare(std::string_view oracleSql, std::unique_ptr<Statement>* out) {
  TranslatedSql translated = translateSql(oracleSql, backend_->dialect());
  std::unique_ptr<BackendStatement> backendStatement;
  Status status = backend_->prepare(translated.sql, &backendStatement);
  if (!status.ok()) return status;
  out->reset(new Statement(this, std::vector<bool>(translated.params, false), false,
                           std::move(backendStatement)));
  return status;
}

Status Session::guard(Status status) {
  if (backend_->transactionOpen()) return status;
  transactionLost_ = true;
  return status.ok() ? Status(Status::kTransactionLost) : status;
}

std::uint64_t Session::expectOutcome(Statement::Done done) {
  pending_.push_back({std::move(done), std::nullopt});
  return firstTicket_ + pending_.size() - 1;
}

void Session::deliverOutcome(std::uint64_t ticket, Status status) {
  pending_[ticket - firstTicket_].status = std::move(status);
  while (!pending_.empty() && pending_.front().status) {
    PendingOutcome front = std::move(pending_.front());
    pending_.pop_front();
    ++firstTicket_;
    front.done(*front.status);
  }
}

Status Session::flush() { return backend_->flush(); }

Status Session::commit() {
  Status flushed = flush();
  if (!flushed.ok()) return flushed;
  if (transactionLost_ || !backend_->transactionOpen()) {
    transactionLost_ = true;
    return Status(Status::kTransactionLost);
  }
  return backend_->commit();
}

}  // namespace brindlecot
