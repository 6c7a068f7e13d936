#include "SQLHlp/postgres/pg_backend.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SQLHlp/postgres/pg_catalogue.h"
#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_copy.h"
#include "SQLHlp/postgres/pg_pipeline.h"
#include "SQLHlp/postgres/pg_transaction.h"
#include "SQLHlp/postgres/pg_value_rules.h"
#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

constexpr char kPrepareSavepoint[] = "savepoint brindlecot_prepare";
constexpr char kPrepareSaved[] = "release savepoint brindlecot_prepare";
constexpr char kPrepareUndone[] =
    "rollback to savepoint brindlecot_prepare; release savepoint brindlecot_prepare";

class PostgresBackend;

class PostgresStatement : public BackendStatement {
 public:
  PostgresStatement(PostgresBackend* backend, std::size_t number, std::vector<ParamRule> rules,
                    std::optional<std::size_t> batch)
      : backend_(backend), number_(number), batch_(batch), rules_(std::move(rules)) {
    texts_.resize(rules_.size());
    values_.resize(rules_.size());
  }

  Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) override;
  void queue(std::span<const BindValue> params, const QueuedDone& done) override;

 private:
  // Checks `params` against what the server would refuse and writes them
  // into values_ as libpq sends them.
  Status convert(std::span<const BindValue> params);

  PostgresBackend* backend_;
  std::size_t number_;
  std::optional<std::size_t> batch_;  // the batch form of an insert
  std::vector<ParamRule> rules_;
  std::vector<std::string> texts_;  // the values as libpq sends them
  PgValues values_;                 // into texts_, null for NULL
};

class PostgresBackend : public Backend {
 public:
  explicit PostgresBackend(PgConnection conn) : tx_(std::move(conn)), pipeline_(tx_) {
    dialect_.placeholder = SqlDialect::Placeholder::kDollar;
    dialect_.schemaPrefix = "vqsystem.";
  }

  const SqlDialect& dialect() const override { return dialect_; }

  Status setSchema(std::string_view schema) override {
    pipeline_.drain();
    return setSearchPath(tx_, schema);
  }

  Status begin() override {
    pipeline_.drain();
    return tx_.begin();
  }

  Status prepareInsert(const InsertSpec& spec, std::unique_ptr<BackendStatement>* out) override {
    return prepareGuarded(
        [&](const std::string& name, std::vector<ParamRule>* rules, std::optional<std::size_t>* batch) {
          return prepareInsertAs(name, spec, rules, batch);
        },
        out);
  }

  Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) override {
    return prepareGuarded(
        [&](const std::string& name, std::vector<ParamRule>* rules, std::optional<std::size_t>*) {
          return prepareAs(name, sql, rules);
        },
        out);
  }

  Status flush() override {
    pipeline_.drain();
    return tx_.open() ? Status::OK() : Status(Status::kTransactionLost);
  }

  Status commit() override {
    pipeline_.drain();
    return tx_.commit();
  }

  bool transactionOpen() const override { return tx_.open(); }

  // Runs prepared statement `number` with `values` and contains its failure.
  Status run(std::size_t number, const PgValues& values, int maxRows, ExecResult* result) {
    pipeline_.drain();
    if (!tx_.open()) return Status(Status::kTransactionLost);
    Status status = tx_.runOnce(number, values, maxRows, result);
    if (status.ok()) return status;
    return tx_.containAndRetry(number, values, maxRows, result, std::move(status));
  }

  void queue(std::size_t number, std::optional<std::size_t> batch, const PgValues& values,
             const QueuedDone& done) {
    pipeline_.queue(number, batch, values, done);
  }

 private:
  using PrepareStep =
      std::function<Status(const std::string& name, std::vector<ParamRule>*, std::optional<std::size_t>*)>;

  // Prepares a statement with `step` inside a savepoint of the run's
  // transaction, which is released at once.
  Status prepareGuarded(const PrepareStep& step, std::unique_ptr<BackendStatement>* out) {
    pipeline_.drain();
    const bool guarded = tx_.open();
    if (guarded) {
      Status saved = tx_.simple(kPrepareSavepoint);
      if (!saved.ok()) return tx_.contain(std::move(saved));
    }
    std::string name = tx_.newStatementName();
    std::vector<ParamRule> rules;
    std::optional<std::size_t> batch;
    Status status = step(name, &rules, &batch);
    if (guarded) {
      Status closed = tx_.simple(status.ok() ? kPrepareSaved : kPrepareUndone);
      if (!closed.ok()) return tx_.contain(std::move(closed));
    }
    if (!status.ok()) return status;
    std::size_t number = tx_.addPrepared(std::move(name));
    *out = std::make_unique<PostgresStatement>(this, number, std::move(rules), batch);
    return status;
  }

  // A statement whose parameters the server types: integer parameters are
  // checked as numbers.
  Status prepareAs(const std::string& name, const std::string& sql, std::vector<ParamRule>* rules) {
    PgResult prepared = answerTo(tx_.conn(), PQsendPrepare(tx_.conn(), name.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return tx_.resultStatus(prepared.get());
    PgResult described = answerTo(tx_.conn(), PQsendDescribePrepared(tx_.conn(), name.c_str()));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return tx_.resultStatus(described.get());
    rules->resize(static_cast<std::size_t>(PQnparams(described.get())));
    for (std::size_t i = 0; i < rules->size(); ++i) {
      (*rules)[i].integerBytes = integerBytesOf(PQparamtype(described.get(), static_cast<int>(i)));
    }
    return Status::OK();
  }

  // An insert stores nothing for a row whose key is held ("on conflict do
  // nothing"), except into a table with rules, which the server allows no
  // such clause: there the key's refusal (-1) is contained as any failure.
  Status prepareInsertAs(const std::string& name, const InsertSpec& spec, std::vector<ParamRule>* rules,
                         std::optional<std::size_t>* batch) {
    const std::string table = dialect_.schemaPrefix + spec.table;
    const TableTraits traits = tableTraits(tx_, table);
    std::string sql = dialect_.plainInsert(spec);
    if (!traits.hasRules) sql += " on conflict do nothing";
    Status status = prepareAs(name, sql, rules);
    if (status.ok()) status = columnRules(tx_, table, spec, rules);
    if (status.ok() && !traits.hasRules) prepareBatch(name, spec, traits, *rules, batch);
    return status;
  }

  // The batch form of an insert (pg_batch.h), left out when the table has no
  // unique key the insert fills or a column's type has no array form; with
  // COPY where the table takes it (pg_copy.h).
  void prepareBatch(const std::string& name, const InsertSpec& spec, const TableTraits& traits,
                    const std::vector<ParamRule>& rules, std::optional<std::size_t>* batch) {
    const std::string table = dialect_.schemaPrefix + spec.table;
    PgPipeline::BatchForm form;
    std::string keyColumns;
    if (!uniqueKey(tx_, table, spec, &form.keyParams, &keyColumns)) return;
    *batch = prepareOptional(name + "b", batchInsertSql(spec, dialect_, rules, keyColumns));
    if (!*batch) return;
    if (traits.copyAllowed && copySupports(rules)) {
      form.copy = tx_.addCopy(copySql(spec, dialect_));
      form.heldKeys = prepareOptional(name + "k", heldKeysSql(spec, dialect_, rules, form.keyParams));
    }
    form.rules = rules;
    pipeline_.addBatchForm(**batch, std::move(form));
  }

  // A statement the insert can do without: its number, or nothing when
  // `sql` is empty or the server refuses it (which leaves the transaction
  // as it was).
  std::optional<std::size_t> prepareOptional(const std::string& name, const std::string& sql) {
    if (sql.empty() || !tx_.simple("savepoint brindlecot_batch").ok()) return std::nullopt;
    PgResult result = answerTo(tx_.conn(), PQsendPrepare(tx_.conn(), name.c_str(), sql.c_str(), 0, nullptr));
    const bool prepared = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    tx_.simple(prepared ? "release savepoint brindlecot_batch"
                        : "rollback to savepoint brindlecot_batch; release savepoint brindlecot_batch");
    if (!prepared) return std::nullopt;
    return tx_.addPrepared(name);
  }

  PgTransaction tx_;
  PgPipeline pipeline_;
  SqlDialect dialect_;
};

Status PostgresStatement::convert(std::span<const BindValue> params) {
  if (params.size() != rules_.size()) return Status(Status::kInternalFailure, "wrong number of bind values");
  for (std::size_t i = 0; i < params.size(); ++i) {
    Status checked = checkValue(rules_[i], params[i]);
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

Status PostgresStatement::execute(std::span<const BindValue> params, int maxRows, ExecResult* result) {
  Status status = convert(params);
  if (!status.ok()) return status;
  return backend_->run(number_, values_, maxRows, result);
}

void PostgresStatement::queue(std::span<const BindValue> params, const QueuedDone& done) {
  Status status = convert(params);
  if (!status.ok()) {
    done(status, 0);
    return;
  }
  backend_->queue(number_, batch_, values_, done);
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
