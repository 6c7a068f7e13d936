// Inside the server backend: the connection and the run's one transaction,
// with the containment of failures.
//
// The transaction checks every constraint at once, also one that the site
// declared deferred, so that a booking breaking it fails alone and the
// commit never fails for it. The transaction never aborts on the normal path: values are checked before
// they are sent (pg_value_rules.h) and the unique key answers without an
// error. A failure that nothing could foresee (a site's trigger, check or
// foreign key, a deadlock with another run) aborts the server's transaction;
// contain() then rolls it back, begins anew and replays, from the spool,
// every execution and COPY that had changed rows, so that only the failed
// statement is lost. No savepoint is held on the normal path. A statement that a
// deadlock (-60) or a serialisation conflict (-8177) ended is tried again in
// the new transaction, a few times, as the other run may be met again. If
// the replay fails too, or the connection is lost (-3113), the transaction
// is gone: open() turns false and nothing of the run is ever committed.
//
// A COPY runs inside a savepoint of its own, so that its failure (a key held
// already, a site's trigger) undoes only its rows, without the replay. The
// savepoint is released when the next COPY begins, in the same round trip.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_TRANSACTION_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_TRANSACTION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_connect.h"
#include "SQLHlp/postgres/pg_result.h"
#include "SQLHlp/postgres/pg_spool.h"

namespace brindlecot {

using PgValues = std::vector<const char*>;  // one statement's values as libpq sends them; null is NULL

class PgTransaction {
 public:
  explicit PgTransaction(PgConnection conn);

  PGconn* conn() const { return conn_.get(); }

  Status begin();
  Status commit();
  // The run's transaction is there and can take statements.
  bool open() const;

  // Runs a statement without parameters and results.
  Status simple(const char* sql);
  Status resultStatus(const PGresult* result) const { return pgResultStatus(conn_.get(), result); }
  Status connectionStatus() const { return pgConnectionStatus(conn_.get()); }

  // Prepared statements, by number. A name is never used twice: a prepared
  // statement outlives the savepoint that a later step may roll back.
  std::string newStatementName() { return "s" + std::to_string(++names_); }
  std::size_t addPrepared(std::string name);
  const std::string& preparedName(std::size_t number) const { return prepared_[number]; }

  // Runs prepared statement `number` once with `values`, keeps at most
  // `maxRows` rows of a query's first column, and records it in the spool
  // when it changed rows.
  Status runOnce(std::size_t number, const PgValues& values, int maxRows, ExecResult* result);
  // Sends query `number` with `values`, its answer read by readQuery()
  // before anything else is sent.
  Status sendQuery(std::size_t number, const PgValues& values);
  // Every row (of the first column) of the query sent last.
  Status readQuery(ExecResult* result);
  // Records an execution that changed rows and went through elsewhere.
  void record(std::size_t number, const PgValues& values) { spool_.append(number, values); }

  // COPY statements (COPY ... FROM STDIN), by number.
  std::size_t addCopy(std::string copySql);
  // Records the data of COPY `copy` that stored its rows.
  void recordCopy(std::size_t copy, std::string_view data) { spool_.appendData(copy, data); }

  // Sends `data` with COPY `copy` inside a savepoint of
  // its own, without waiting for the server to store it; copyFinish() must
  // come before anything else is sent. On a failure (here or in
  // copyFinish()) the savepoint is rolled back, so the transaction goes on
  // without any of the rows (or, where that fails, the failure is contained
  // as any other).
  Status copyStart(std::size_t copy, const std::string& data);
  // Sends on, without waiting, what the socket has not taken yet of the
  // COPY that copyStart() sent.
  void copyPush();
  // The outcome of the COPY that copyStart() sent.
  Status copyFinish();

  // Contains the failure of statement `number` and tries a transient one
  // again (see above); the statement's final status.
  Status containAndRetry(std::size_t number, const PgValues& values, int maxRows, ExecResult* result,
                         Status failure);
  // A failed statement: the run's transaction goes on without it, or is
  // gone. An aborted transaction is begun anew with the spool replayed;
  // `restarted` tells whether that happened.
  Status contain(Status failure, bool* restarted = nullptr);

 private:
  Status restart();
  // The outcome of the COPY sent last.
  Status copyResult();
  Status undoCopy(Status failure);
  // Gives the transaction up: nothing of it may ever be committed.
  void abandon();
  Status send(const std::string& name, const PgValues& values, int maxRows);
  Status collect(int maxRows, ExecResult* result);

  PgConnection conn_;
  bool inTransaction_ = false;
  bool copySavepoint_ = false;  // the savepoint of the last COPY is there
  int names_ = 0;
  std::vector<std::string> prepared_;
  std::vector<std::string> copies_;
  ExecutionSpool spool_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_TRANSACTION_H_
