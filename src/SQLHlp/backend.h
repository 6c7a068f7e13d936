// The interface that every database backend implements: a thin adapter that
// opens one session, writes statements in its own dialect, runs them and maps
// its errors onto the codes of status.h.
//
// The Oracle semantics that the import relies on live in the shared Session
// (session.h), not here: the empty text bound as NULL, the to_date checks,
// -1 for an insert the unique key refused, 1403 and -1422 for single-row
// queries, outcomes delivered in order, and no statement ever running after
// the run's transaction is lost. A backend must:
//   - write an insert from its typed description (InsertShape) so that a row
//     the table's unique key holds already is not stored and not an error:
//     the execution reports 0 rows changed, and the transaction goes on;
//   - take an insert's rows in batches and hand back one status per row, in
//     order (Status::kUniqueViolated for a row whose key is held);
//   - run the query texts that the session translated into its dialect;
//   - undo only the failing statement where it can, and say through
//     transactionOpen() when the database ended the transaction by itself;
//   - report every failure with its code in status.h.
#ifndef BRINDLECOT_SQLHLP_BACKEND_H_
#define BRINDLECOT_SQLHLP_BACKEND_H_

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
struct InsertShape {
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
  std::string plainInsert(const InsertShape& shape) const;
};

// Rows per batch of an insert: enough that a batch's own cost on a server
// is small against its rows, few enough that memory stays flat.
inline constexpr std::size_t kBatchRows = 2500;

class BackendStatement {
 public:
  virtual ~BackendStatement() = default;
  // Runs the statement once with `params` (positional, first is ?1 / $1) and
  // collects at most `maxRows` rows of a query's first column into `result`.
  virtual Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) = 0;

  // An insert's rows in batches: add() puts a row into the batch being
  // filled (`params` are taken over before it returns), submit() sends that
  // batch, and collect() appends the outcome of each row of the batch sent
  // last: OK stored, Status::kUniqueViolated its key held, or the failure.
  // At most one batch is in flight: the one before is collected before the
  // next is submitted. This default runs each row as it is added.
  virtual void add(std::span<const BindValue> params);
  virtual void submit() { inFlight_ = std::move(filling_), filling_.clear(); }
  virtual void collect(std::vector<Status>* outcomes);

 private:
  std::vector<Status> filling_, inFlight_;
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
  // An insert of `shape` that stores nothing, without an error, when the
  // table's unique key holds the row already (0 rows changed). A date column
  // receives an ISO text 'YYYY-MM-DD HH:MM:SS'.
  virtual Status prepareInsert(const InsertShape& shape, std::unique_ptr<BackendStatement>* out) = 0;
  // Any other statement, written in the backend's dialect.
  virtual Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) = 0;
  virtual Status commit() = 0;
  // False once the database has ended the transaction by itself (a full
  // disk, an I/O error, a lost connection) or after the commit.
  virtual bool transactionOpen() const = 0;
  // Whether a query between an insert's batches holds them up (a server:
  // it waits for the batch in flight, and costs a round trip of its own),
  // so that master data is better read ahead in one query. A database in
  // the process answers a query at once.
  virtual bool queriesHoldBatchesUp() const { return true; }
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_BACKEND_H_
