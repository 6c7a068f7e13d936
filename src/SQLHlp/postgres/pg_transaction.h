// Inside the server backend: the connection and the run's one transaction.
//
// Every constraint is checked at once, also one the site declared deferred,
// so that a booking breaking it fails alone and the commit never fails for
// it. Every statement runs inside a savepoint of its own (a single statement
// takes the savepoint, its execution and the release in one round trip), the
// rows of a batch inside the batch's savepoint (pg_bulk.h): a failure undoes
// only its own statement or batch and the transaction goes on.
//
// Only a deadlock (-60) or a serialisation conflict (-8177) rolls the whole
// transaction back, so that the other run can go on: restart() begins it
// anew and replays from the spool the rows the run's batches had stored, and
// the statement goes again, a few times. If the replay fails, a single
// statement had changed rows (it is not in the spool) or the connection is
// lost (-3113), the transaction is gone: open() turns false and nothing of
// the run is ever committed. Every wait for the server is bounded
// (pg_wait.h).
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_TRANSACTION_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_TRANSACTION_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_columns.h"
#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_spool.h"
#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {

class PgTransaction {
 public:
  explicit PgTransaction(PgConnection conn);

  PGconn* conn() const { return conn_.get(); }

  Status begin();
  Status commit();
  // The run's transaction is there and can take statements.
  bool open() const;
  // Counts begin(): what a transaction created (a temporary table) is gone
  // when it changes.
  int generation() const { return generation_; }

  // Runs statements without parameters and results (a simple query).
  Status simple(const std::string& sql);
  // Runs `step` inside a savepoint, released at once, where the transaction
  // is open; without one where it is not.
  Status inSavepoint(const std::function<Status()>& step);

  // Runs prepared statement `name` with `params` inside a savepoint of its
  // own and keeps at most `maxRows` rows of a query's first column; a
  // deadlock is tried again (see above).
  Status execute(const std::string& name, const PgParams& params, int maxRows, ExecResult* result);

  // The batch's savepoint: release the one before, open a new one.
  void openBatchSavepoint(std::string* sql);
  // Undoes everything since the batch's savepoint; false when that failed
  // and the transaction is gone.
  bool rollBackBatch();
  // Sends `sql` (ending in a COPY ... FROM STDIN) and `data` without waiting
  // for the server to store it; copyFinish() must come before anything else
  // is sent. copyFinish() reads every result of the COPY and of the
  // statements after it in the same query, handing each row's two first
  // columns to `row` (where given); the first failure's status.
  Status copyStart(const std::string& sql, const std::string& data);
  // Sends on, without waiting, what the socket has not taken yet.
  void copyPush();
  // The answer to what was sent is there: reading it will not wait.
  bool answerReady() { return PQconsumeInput(conn_.get()) != 0 && PQisBusy(conn_.get()) == 0; }
  Status copyFinish(const std::function<void(const char*, const char*)>& row = {});

  // Rows of insert `insert` that were stored, in COPY's binary form, kept
  // for a replay; `replay` stores such rows again.
  void recordRows(std::size_t insert, std::string_view data) { spool_.append(insert, data); }
  void setReplayRows(RowSpool::Replay replay) { replayRows_ = std::move(replay); }

  // After a deadlock or serialisation conflict: the transaction begun anew
  // with the spool replayed. False, and the transaction gone, when that fails.
  bool restart();
  // Gives the transaction up: nothing of it may ever be committed.
  void abandon();

 private:
  Status runInSavepoint(const std::string& name, const PgParams& params, int maxRows, ExecResult* result);

  PgConnection conn_;
  bool inTransaction_ = false;
  bool batchSavepoint_ = false;  // the savepoint of the last batch is there
  int generation_ = 0;
  bool singleChanges_ = false;  // a single statement changed rows: no replay
  RowSpool spool_;
  RowSpool::Replay replayRows_;
};

// How often a statement or a batch goes again after the run gave up its locks.
inline constexpr int kTransientRetries = 5;

// A deadlock or serialisation conflict: the run must give up its locks.
inline bool mustGiveUpLocks(const Status& status) {
  return status.sqlcode() == Status::kDeadlock || status.sqlcode() == Status::kCannotSerialize;
}

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_TRANSACTION_H_
