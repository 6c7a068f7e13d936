#include "SQLHlp/postgres/pg_backend.h"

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

constexpr char kPrepareSavepoint[] = "savepoint brindlecot_prepare";
constexpr char kPrepareSaved[] = "release savepoint brindlecot_prepare";
constexpr char kPrepareUndone[] = "rollback to savepoint brindlecot_prepare; release savepoint brindlecot_prepare";

class PostgresBackend;

class PostgresStatement : public BackendStatement {
 public:
  PostgresStatement(PostgresBackend* backend, std::size_t number, std::vector<PgColumn> columns, PgBulk* bulk)
      : backend_(backend), number_(number), bulk_(bulk), columns_(std::move(columns)) {
    texts_.resize(columns_.size());
    values_.resize(columns_.size());
  }

  Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) override;
  void add(std::span<const BindValue> params) override;
  void submit() override;
  void collect(std::vector<Status>* outcomes) override;

 private:
  // Checks `params` against what the server would refuse and writes them
  // into values_ as libpq sends them.
  Status convert(std::span<const BindValue> params);

  PostgresBackend* backend_;
  std::size_t number_;
  PgBulk* bulk_;  // the insert's batches; null for any other statement
  std::vector<PgColumn> columns_;
  std::vector<std::string> texts_;  // the values as libpq sends them
  PgValues values_;                 // into texts_, null for NULL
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

  Status prepareInsert(const InsertShape& shape, std::unique_ptr<BackendStatement>* out) override {
    return prepareGuarded(
        [&](const std::string& name, std::vector<PgColumn>* columns, PgBulk** bulk) {
          return prepareInsertAs(name, shape, columns, bulk);
        },
        out);
  }

  Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) override {
    return prepareGuarded(
        [&](const std::string& name, std::vector<PgColumn>* columns, PgBulk**) {
          return prepareAs(name, sql, columns);
        },
        out);
  }

  Status commit() override {
    settle();
    return tx_.commit();
  }

  bool transactionOpen() const override { return tx_.open(); }

  // Runs prepared statement `number` with `values` once the batch in
  // flight is answered.
  Status run(std::size_t number, const PgValues& values, int maxRows, ExecResult* result) {
    settle();
    if (!tx_.open()) return Status(Status::kTransactionLost);
    return tx_.execute(number, values, maxRows, result);
  }

  // Reads the answer to any batch in flight: the connection is free then.
  void settle() {
    for (auto& bulk : bulks_) bulk->settle();
  }

 private:
  using PrepareStep = std::function<Status(const std::string& name, std::vector<PgColumn>*, PgBulk**)>;

  // Prepares a statement with `step` inside a savepoint of the run's
  // transaction, which is released at once.
  Status prepareGuarded(const PrepareStep& step, std::unique_ptr<BackendStatement>* out) {
    settle();
    const bool guarded = tx_.open();
    if (guarded) {
      Status saved = tx_.simple(kPrepareSavepoint);
      if (!saved.ok()) return saved;
    }
    std::string name = tx_.newStatementName();
    std::vector<PgColumn> columns;
    PgBulk* bulk = nullptr;
    Status status = step(name, &columns, &bulk);
    if (guarded) {
      Status closed = tx_.simple(status.ok() ? kPrepareSaved : kPrepareUndone);
      if (!closed.ok()) tx_.abandon();
      if (!closed.ok() && status.ok()) return closed;
    }
    if (!status.ok()) return status;
    std::size_t number = tx_.addPrepared(std::move(name));
    *out = std::make_unique<PostgresStatement>(this, number, std::move(columns), bulk);
    return status;
  }

  // A statement whose parameters the server types: integer parameters are
  // checked as numbers.
  Status prepareAs(const std::string& name, const std::string& sql, std::vector<PgColumn>* columns) {
    Status status = readAnswer(tx_.conn(), PQsendPrepare(tx_.conn(), name.c_str(), sql.c_str(), 0, nullptr));
    if (!status.ok()) return status;
    return readAnswer(tx_.conn(), PQsendDescribePrepared(tx_.conn(), name.c_str()), [columns](PGresult* r) {
      columns->resize(static_cast<std::size_t>(PQnparams(r)));
      for (std::size_t i = 0; i < columns->size(); ++i) {
        (*columns)[i] = columnOf(false, PQparamtype(r, static_cast<int>(i)), -1);
        (*columns)[i].type = 0;  // a parameter, not a column
      }
    });
  }

  // The insert, and its batches where every column has a binary form.
  Status prepareInsertAs(const std::string& name, const InsertShape& shape, std::vector<PgColumn>* columns,
                         PgBulk** bulk) {
    BulkTarget target;
    target.number = bulks_.size();
    target.table = dialect_.schemaPrefix + shape.table;
    const TableTraits traits = tableTraits(tx_, target.table);
    std::string sql = dialect_.plainInsert(shape);
    if (!traits.hasRules) sql += " on conflict do nothing";
    Status status = prepareAs(name, sql, columns);
    if (status.ok()) status = columnsOf(tx_, target.table, shape, columns);
    if (!status.ok()) return status;
    for (const PgColumn& column : *columns) {
      if (!hasBinaryForm(column)) return status;
    }
    for (const InsertShape::Column& column : shape.columns) target.columns.push_back(column.name);
    target.types = *columns;
    target.key = uniqueKey(tx_, target.table, shape);
    target.copyAllowed = traits.copyAllowed;
    target.hasRules = traits.hasRules;
    target.mayRead = traits.mayRead;
    bulks_.push_back(std::make_unique<PgBulk>(tx_, std::move(target)));
    *bulk = bulks_.back().get();
    return status;
  }

  PgTransaction tx_;
  std::vector<std::unique_ptr<PgBulk>> bulks_;  // by the number of their shape
  SqlDialect dialect_;
};

Status PostgresStatement::convert(std::span<const BindValue> params) {
  if (params.size() != columns_.size()) return Status(Status::kInternalFailure, "wrong number of bind values");
  for (std::size_t i = 0; i < params.size(); ++i) {
    Status checked = checkValue(columns_[i], params[i]);
    if (!checked.ok()) return checked;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const BindValue& value = params[i];
    switch (value.kind) {
      case BindValue::Kind::kNull:
        values_[i] = nullptr;
        continue;
      case BindValue::Kind::kText:
        texts_[i].assign(value.text);
        break;
      case BindValue::Kind::kInteger:
        texts_[i] = std::to_string(value.integer);
        break;
    }
    values_[i] = texts_[i].c_str();
  }
  return Status::OK();
}

// An insert's single row goes as a batch of one, so that it is in the spool.
Status PostgresStatement::execute(std::span<const BindValue> params, int maxRows, ExecResult* result) {
  if (bulk_ != nullptr) {
    std::vector<Status> outcomes;
    add(params);
    submit();
    collect(&outcomes);
    result->rowsAffected = outcomes.back().ok() ? 1 : 0;
    return outcomes.back().isDuplicate() ? Status::OK() : outcomes.back();
  }
  Status status = convert(params);
  if (!status.ok()) return status;
  return backend_->run(number_, values_, maxRows, result);
}

void PostgresStatement::add(std::span<const BindValue> params) {
  if (bulk_ == nullptr) return BackendStatement::add(params);
  bulk_->add(params);
}

void PostgresStatement::submit() {
  if (bulk_ == nullptr) return BackendStatement::submit();
  backend_->settle();
  bulk_->submit();
}

void PostgresStatement::collect(std::vector<Status>* outcomes) {
  if (bulk_ == nullptr) return BackendStatement::collect(outcomes);
  bulk_->collect(outcomes);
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
