#include "SQLHlp/postgres/pg_backend.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "SQLHlp/postgres/pg_bulk.h"
#include "SQLHlp/postgres/pg_catalogue.h"
#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_transaction.h"
#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

class PostgresBackend;

// A statement that runs on its own: a query, or an insert into a table with
// a column that has no binary form here, whose rows then go one at a time.
class SingleStatement : public BackendStatement {
 public:
  SingleStatement(PostgresBackend* backend, std::string name, std::vector<PgColumn> columns)
      : backend_(backend), name_(std::move(name)), columns_(std::move(columns)) {}

  Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) override;

 private:
  PostgresBackend* backend_;
  std::string name_;               // as prepared
  std::vector<PgColumn> columns_;  // of its parameters
  PgParams params_;
};

// An insert whose rows go in batches; a single row goes as a batch of one,
// so that it is in the spool.
class BatchedInsert : public BackendStatement {
 public:
  BatchedInsert(PostgresBackend* backend, PgBulk* bulk) : backend_(backend), bulk_(bulk) {}

  Status execute(std::span<const BindValue> params, int, ExecResult* result) override {
    std::vector<Status> outcomes;
    add(params);
    submit();
    collect(&outcomes);
    result->rowsAffected = outcomes.back().ok() ? 1 : 0;
    return outcomes.back().isDuplicate() ? Status::OK() : outcomes.back();
  }
  void add(std::span<const BindValue> params) override { bulk_->add(params); }
  void submit() override;
  void collect(std::vector<Status>* outcomes) override { bulk_->collect(outcomes); }

 private:
  PostgresBackend* backend_;
  PgBulk* bulk_;
};

class PostgresBackend : public Backend {
 public:
  explicit PostgresBackend(PgConnection conn) : tx_(std::move(conn)) {
    dialect_.placeholder = SqlDialect::Placeholder::kDollar;
    dialect_.schemaPrefix = "vqsystem.";
    tx_.setReplayRows([this](std::size_t insert, std::string_view data) { return bulks_[insert]->replay(data); });
  }

  const SqlDialect& dialect() const override { return dialect_; }
  Status setSchema(std::string_view schema) override { return setSearchPath(tx_, schema); }
  Status begin() override { return tx_.begin(); }
  bool transactionOpen() const override { return tx_.open(); }

  Status commit() override {
    settle();
    return tx_.commit();
  }

  // A statement whose parameters the server types: their values are checked
  // and sent as those of columns of their types.
  Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) override {
    const std::string name = statementName();
    std::vector<PgColumn> params;
    Status status = guarded([&] { return prepareAs(name, sql, &params); });
    if (status.ok()) *out = std::make_unique<SingleStatement>(this, name, std::move(params));
    return status;
  }

  // The insert, and its batches where every column has a binary form.
  Status prepareInsert(const InsertShape& shape, std::unique_ptr<BackendStatement>* out) override {
    BulkTarget target;
    target.number = bulks_.size();
    target.table = dialect_.schemaPrefix + shape.table;
    for (const InsertShape::Column& column : shape.columns) target.columns.push_back(column.name);
    const std::string name = statementName();
    Status status = guarded([&] {
      Status described = describeTable(tx_, shape, &target);
      if (!described.ok()) return described;
      const char* conflict = target.hasRules ? "" : " on conflict do nothing";
      return prepareAs(name, dialect_.plainInsert(shape) + conflict, nullptr);
    });
    if (!status.ok()) return status;
    if (!std::all_of(target.types.begin(), target.types.end(), hasBinaryForm)) {
      *out = std::make_unique<SingleStatement>(this, name, std::move(target.types));
      return status;
    }
    bulks_.push_back(std::make_unique<PgBulk>(tx_, std::move(target)));
    *out = std::make_unique<BatchedInsert>(this, bulks_.back().get());
    return status;
  }

  // Runs prepared statement `name` once the batch in flight is answered.
  Status run(const std::string& name, const PgParams& params, int maxRows, ExecResult* result) {
    settle();
    if (!tx_.open()) return Status(Status::kTransactionLost);
    return tx_.execute(name, params, maxRows, result);
  }

  // Reads the answer to any batch in flight: the connection is free then.
  void settle() {
    for (auto& bulk : bulks_) bulk->settle();
  }

 private:
  // A name never used before: a prepared statement outlives the savepoint
  // that a later step may roll back.
  std::string statementName() { return "s" + std::to_string(++statements_); }

  // Runs `step` in a savepoint of its own (pg_transaction.h), so that a
  // missing table or column fails only its own statement.
  Status guarded(const std::function<Status()>& step) {
    settle();
    return tx_.inSavepoint(step);
  }

  // Prepares `sql` as `name` and, where `params` is given, learns the types
  // of its parameters.
  Status prepareAs(const std::string& name, const std::string& sql, std::vector<PgColumn>* params) {
    Status status = readAnswer(tx_.conn(), PQsendPrepare(tx_.conn(), name.c_str(), sql.c_str(), 0, nullptr));
    if (!status.ok() || params == nullptr) return status;
    return readAnswer(tx_.conn(), PQsendDescribePrepared(tx_.conn(), name.c_str()), [params](PGresult* r) {
      for (int i = 0; i < PQnparams(r); ++i) params->push_back(columnOf(false, PQparamtype(r, i), -1));
    });
  }

  PgTransaction tx_;
  std::vector<std::unique_ptr<PgBulk>> bulks_;  // by the number of their insert
  SqlDialect dialect_;
  int statements_ = 0;  // prepared or tried
};

Status SingleStatement::execute(std::span<const BindValue> params, int maxRows, ExecResult* result) {
  Status status = paramsOf(columns_, params, &params_);
  if (!status.ok()) return status;
  return backend_->run(name_, params_, maxRows, result);
}

void BatchedInsert::submit() {
  backend_->settle();
  bulk_->submit();
}

}  // namespace

Status openPostgresBackend(std::string_view identifier, std::string_view user, std::string_view password,
                           std::unique_ptr<Backend>* out) {
  PgKeywords keywords;
  std::string error;
  if (!postgresConnectKeywords(identifier, user, password, &keywords, &error)) {
    return Status(Status::kUnknownDatabase, error);
  }
  PgConnection conn;
  Status status = connectPostgres(keywords, &conn);
  if (!status.ok()) return status;
  *out = std::make_unique<PostgresBackend>(std::move(conn));
  return status;
}

}  // namespace brindlecot
