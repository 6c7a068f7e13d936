// The database session of one run, with the Oracle semantics that the import
// tool relies on, whatever backend is underneath:
//
//  - An insert is described by its table and columns (InsertShape); each
//    backend writes it in its own dialect. Queries are written once, in the
//    Oracle form of the booking store (":b0" binds, "VQSYSTEM." names), and
//    translated here into the backend's dialect. Statements are prepared once
//    per run and reused.
//  - An empty text is bound as NULL, as Oracle stores '' as NULL.
//  - Texts are Windows-1252 on this side and Unicode in the database: a
//    text value is sent as UTF-8, and a text a query reads is handed back as
//    Windows-1252 ('?' for a character it cannot hold; util/cp1252.h). So
//    every backend stores and compares the same characters.
//  - A date column's text is checked here as to_date(text,
//    'yyyymmddhh24miss') would check it (oracle_date.h) before the value is
//    sent, so a bad date fails with the same code on every backend.
//  - An insert that a unique key refuses gives -1 without an error: the
//    backend stores nothing for it, and no row inserted means -1.
//  - A single-row query gives 1403 when it finds no row and -1422 when it
//    finds more than one.
//  - An insert takes its rows in batches: add() them, submit() the batch,
//    collect() one status per row, in the order added, including the rows
//    that the shared checks decided at once. A backend may store a batch
//    while the next one is filled.
//  - The whole run is one transaction, begun when the session opens. A
//    failed statement undoes only itself. When the database ends the
//    transaction by itself, every later statement and the commit fail with
//    Status::kTransactionLost: nothing ever runs outside the transaction.
#ifndef BRINDLECOT_SQLHLP_SESSION_H_
#define BRINDLECOT_SQLHLP_SESSION_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/status.h"

namespace brindlecot {

class Session;

// An Oracle statement text in a dialect: "VQSYSTEM." becomes the dialect's
// schema prefix, the binds ":bN" its positional parameters in order of
// appearance.
struct TranslatedSql {
  std::string sql;
  std::size_t params = 0;
};
TranslatedSql translateSql(std::string_view oracleSql, const SqlDialect& dialect);

class Statement {
 public:
  // A DML statement: 0, -1 when an insert stored nothing because a unique
  // key already holds the row, or the failure. `params` in bind order.
  Status execute(std::span<const BindValue> params);

  // The rows of an insert in batches (BackendStatement::add): each row's
  // outcome is that of execute(). At most one batch is in flight: collect()
  // the one sent before submit() sends the next.
  void add(std::span<const BindValue> params);
  std::size_t filling() const { return filling_.size(); }
  void submit();
  void collect(std::vector<Status>* outcomes);

  // A single-row query: the first column of its only row (nullopt for NULL).
  Status selectOne(std::span<const BindValue> params, std::optional<std::string>* value);

  // A query: the first column of every row, in the order delivered.
  Status selectAll(std::span<const BindValue> params, std::vector<std::optional<std::string>>* values);

 private:
  friend class Session;
  Statement(Session* session, std::vector<bool> isDate, bool isInsert,
            std::unique_ptr<BackendStatement> backend);
  // Checks `params` and binds them into bound_; a failure decides the outcome.
  Status bind(std::span<const BindValue> params);
  // The text of parameter `i` as it is sent: a date as its ISO text, any
  // other text as UTF-8; a converted text is kept in sent_[i].
  Status sendable(std::size_t i, BindValue* value);
  Status run(std::span<const BindValue> params, int maxRows, ExecResult* result);
  // The statement's outcome from the backend's status and row count.
  Status outcome(const Status& status, long long rowsAffected) const;

  Session* session_;
  std::vector<bool> isDate_;  // per parameter: a date to check and convert
  bool isInsert_;
  std::unique_ptr<BackendStatement> backend_;
  std::vector<BindValue> bound_;     // reused for every execution
  std::vector<std::string> sent_;     // per parameter: a converted text, reused
  ExecResult result_;
  // Per row of the batch being filled and of the batch in flight: its
  // outcome where the shared checks decided it, else the backend's.
  std::vector<std::optional<Status>> filling_, inFlight_;
  std::vector<Status> backendOutcomes_;
};

class Session {
 public:
  // Sets the schema on `backend`. No transaction is open yet: see begin().
  static Status Open(std::unique_ptr<Backend> backend, std::string_view schema,
                     std::unique_ptr<Session>* out);

  // Begins the run's transaction, before its first statement. On the
  // embedded database it takes the write lock at once (waiting for another
  // run's commit), so that the run never fails as busy half-way.
  Status begin() { return backend_->begin(); }

  ~Session();

  // The insert that `shape` describes.
  Status prepareInsert(const InsertShape& shape, std::unique_ptr<Statement>* out);
  // A query (or any statement other than an insert) in Oracle form.
  Status prepare(std::string_view oracleSql, std::unique_ptr<Statement>* out);

  // Commits the run's transaction.
  Status commit();

  Backend& backend() { return *backend_; }

 private:
  friend class Statement;
  explicit Session(std::unique_ptr<Backend> backend);
  // Checks, after a statement, that the transaction is still there.
  Status guard(Status status);

  std::unique_ptr<Backend> backend_;
  bool transactionLost_ = false;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_SESSION_H_
