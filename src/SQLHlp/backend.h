// The interface that every database backend implements: a thin adapter that
// opens one session, prepares statements written in its own dialect, runs
// them and maps its errors onto Status codes.
//
// Backends keep no Oracle semantics of their own: the statement texts, the
// NULL rule for empty texts, the date conversion, the single-row rules and
// the guard around the run's one transaction live in the shared Session
// (session.h). A backend only reports what its database said, in the codes of
// status.h where a counterpart exists.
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

// What one execution of a statement delivered.
struct ExecResult {
  long long rowsAffected = 0;                    // rows inserted by a DML statement
  std::vector<std::optional<std::string>> rows;  // a query's first column, per row; nullopt is NULL
};

// How a backend writes what the shared statement texts leave open.
struct SqlDialect {
  enum class Placeholder { kQuestionNumber, kDollar };  // ?1 or $1
  Placeholder placeholder = Placeholder::kQuestionNumber;
  // Replaces the schema qualifier "VQSYSTEM." of the statement texts.
  std::string schemaPrefix;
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
  // Makes the statements' names qualified with `schema` resolve;
  // Status::kSchemaMissing when the database has no such schema.
  virtual Status setSchema(std::string_view schema) = 0;
  // Starts the run's transaction.
  virtual Status begin() = 0;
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
