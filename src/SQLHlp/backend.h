// The interface that every database backend implements: a thin adapter that
// opens one session, writes statements in its own dialect, runs them and maps
// its errors onto the codes of status.h.
//
// The Oracle semantics that the import relies on live in the shared Session
// (session.h), not here: the empty text bound as NULL, the to_date checks,
// -1 for an insert the unique key refused, 1403 and -1422 for single-row
// queries, outcomes delivered in order, and no statement ever running after
// the run's transaction is lost. A backend must:
//   - write an insert from its typed description (InsertSpec) so that a row
//     the table's unique key holds already is not stored and not an error:
//     the execution reports 0 rows changed, and the transaction goes on;
//   - run the query texts that the session translated into its dialect;
//   - undo only the failing statement where it can, and say through
//     transactionOpen() when the database ended the transaction by itself;
//   - report every failure with its code in status.h.
#ifndef BRINDLECOT_SQLHLP_BACKEND_H_
#define BRINDLECOT_SQLHLP_BACKEND_H_

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/status.h"

namespace brindlecot {

// How long a run waits for a lock that another run holds before it fails
// with Status::kResourceBusy, on every backend.
inline constexpr int kLockWaitMs = 600000;

// One value bound to a statement parameter.
struct BindValue {
  enum class Kind { kNull, kText, kInteger };
  Kind kind = Kind::kNull;
  std::string_view text;  // kText: must stay valid while the statement runs
  long long integer = 0;  // kInteger

  static BindValue Null() { return {}; }
  static BindValue Text(std::string_view t) { return {Kind::kText, t, 0}; }
  static BindValue Integer(long long i) { return {Kind::kInteger, {}, i}; }
};

// What one insert stores: a table of the run's schema and its columns, in the
// order of the values an execution binds.
struct InsertSpec {
  struct Column {
    std::string name;      // as the schema spells it (no quoting; case does not matter)
    bool isDate = false;   // takes a 'yyyymmddhh24miss' text, checked and sent as a timestamp
  };
  std::string table;       // without the schema
  std::vector<Column> columns;
};

// What one execution of a statement delivered.
struct ExecResult {
  long long rowsAffected = 0;                    // rows inserted by a DML statement
  std::vector<std::optional<std::string>> rows;  // a query's first column, per row; nullopt is NULL
};

// How a backend writes statements.
struct SqlDialect {
  enum class Placeholder { kQuestionNumber, kDollar };  // ?1 or $1
  Placeholder placeholder = Placeholder::kQuestionNumber;
  // Qualifies a table of the run's schema ("main.", "vqsystem.").
  std::string schemaPrefix;

  // The placeholder of parameter `number` (1-based).
  std::string parameter(std::size_t number) const;
  // "insert into <schema><table> (c1,...) values (<p1>,...)": the common part
  // of an insert, to which a backend adds its duplicate handling.
  std::string plainInsert(const InsertSpec& spec) const;
};

// Receives the outcome of a queued execution: its status and the rows it changed.
using QueuedDone = std::function<void(const Status& status, long long rowsAffected)>;

class BackendStatement {
 public:
  virtual ~BackendStatement() = default;
  // Runs the statement once with `params` (positional, first is ?1 / $1) and
  // collects at most `maxRows` rows of a query's first column into `result`.
  // Outcomes of executions queued before it are delivered first.
  virtual Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) = 0;

  // Queues one execution of a DML statement; the backend may send several
  // before it reads their outcomes. `done` receives the outcome no later than
  // Backend::flush() or the next execute(), in the order queued. `params` are
  // taken over before queue() returns. This default runs the statement at once.
  virtual void queue(std::span<const BindValue> params, const QueuedDone& done) {
    ExecResult result;
    Status status = execute(params, 0, &result);
    done(status, result.rowsAffected);
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const SqlDialect& dialect() const = 0;
  // Makes the names qualified with the dialect's schema prefix resolve;
  // Status::kSchemaMissing when the database has no schema `schema`.
  virtual Status setSchema(std::string_view schema) = 0;
  // Starts the run's transaction.
  virtual Status begin() = 0;
  // An insert of `spec` that stores nothing, without an error, when the
  // table's unique key holds the row already (0 rows changed). A date column
  // receives an ISO text 'YYYY-MM-DD HH:MM:SS'.
  virtual Status prepareInsert(const InsertSpec& spec, std::unique_ptr<BackendStatement>* out) = 0;
  // Any other statement, written in the backend's dialect.
  virtual Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) = 0;
  // Delivers the outcome of every queued execution.
  virtual Status flush() { return Status::OK(); }
  virtual Status commit() = 0;
  // False once the database has ended the transaction by itself (a full
  // disk, an I/O error, a lost connection) or after the commit.
  virtual bool transactionOpen() const = 0;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_BACKEND_H_
