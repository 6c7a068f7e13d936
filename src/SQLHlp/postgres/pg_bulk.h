// Inside the server backend: the rows of one insert, in batches.
//
// add() checks a row against its columns and puts it into COPY's binary form
// at once (pg_columns.h), its unique key's bytes beside it: the one form a
// row has here. submit() sends the batch without waiting, settle() reads the
// server's answer and collect() hands out one status per row, in order: OK,
// -1 (the key is held already) or the failure. One batch is in flight while
// the next is read.
//
// A batch goes inside a savepoint of its own, by one of two routes:
//  - kCopy: COPY into the table, where COPY stores as an insert would (no
//    rules, no row-level security). A row whose key an earlier row of the
//    batch, or of the last batches, had is held for certain and not sent.
//  - kStage: COPY into a temporary table (the stage), then a function that
//    stores its rows a few per statement, each statement under a savepoint
//    of its own, and reports each row that stored nothing (ensureStage()).
//    A refused row costs a short statement on the server and no round trip.
// A batch whose COPY failed is rolled back to its savepoint and goes through
// the stage; so does the batch after one that met held or refused rows, and
// every batch into a table with rules. A deadlock or serialisation conflict
// restarts the transaction (pg_transaction.h), which stores the earlier
// batches again through replay(), and the batch goes again.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_BULK_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_BULK_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_columns.h"
#include "SQLHlp/postgres/pg_transaction.h"

namespace brindlecot {

// What the bulk path of an insert needs to know of its table.
struct BulkTarget {
  std::size_t number = 0;            // the insert's number in the spool
  std::string table;                 // with its schema
  std::vector<std::string> columns;  // in the order of the values
  std::vector<PgColumn> types;       // per column
  std::vector<int> key;              // the unique key's columns (positions); empty: none known
  bool copyAllowed = false;          // COPY stores as an insert would
  bool hasRules = false;             // no "on conflict", no COPY
};

class PgBulk {
 public:
  PgBulk(PgTransaction& tx, BulkTarget target);

  // Adds a row to the batch being filled.
  void add(std::span<const BindValue> values);
  std::size_t filling() const { return filling_.outcomes.size(); }
  // Sends the batch being filled; the one before must have been collected.
  void submit();
  // Reads the server's answer to the batch in flight.
  void settle() { poll(true); }
  // Appends the outcome of each row of the batch sent last.
  void collect(std::vector<Status>* outcomes);
  // Stores rows again (their binary COPY data) after a restart.
  Status replay(std::string_view data);

 private:
  enum class Route { kCopy, kStage };
  struct Batch {
    std::string tuples;              // the rows' binary form, one after the other
    std::vector<std::size_t> ends;   // where each row ends in `tuples`
    std::vector<std::string> keys;   // empty: no key to compare (none known, or a NULL in it)
    std::vector<std::optional<Status>> outcomes;
    std::vector<std::size_t> sent;   // the rows sent, in the order sent
    std::string data;                // what COPY sent
    Route route = Route::kCopy;
    bool inFlight = false;
    int restarts = 0;                // the transaction begun anew for it
    Status started;                  // the failure of sending it
  };
  // The keys of the rows stored or found held lately: at least the last
  // batch's, at most two batches', so memory stays flat.
  class RecentKeys {
   public:
    bool holds(const std::string& key) const { return current_.count(key) > 0 || previous_.count(key) > 0; }
    void add(std::string key);

   private:
    std::unordered_set<std::string> current_, previous_;
  };

  std::string_view tuple(const Batch& batch, std::size_t row) const;
  void dataOf(Batch& batch);
  void send(Batch& batch, bool skipHeld);
  // The answer to the batch's COPY, or to its stage and function.
  Status answer(Batch& batch);
  void poll(bool wait);
  bool resend(Batch& batch, const Status& status);
  Status ensureStage();
  // The query that fills the stage and stores its rows; `skipHeld`: a held
  // key stores nothing instead of failing its row.
  std::string stageSql(bool skipHeld) const { return stageSql_ + (skipHeld ? "true)" : "false)"); }
  void finish(Batch& batch, const Status& failure);

  PgTransaction& tx_;
  BulkTarget target_;
  std::string stage_, function_, columnList_, stageSql_;
  int stageGeneration_ = -1;  // the transaction the stage was made in
  Batch filling_, flight_;
  std::vector<std::size_t> fieldStarts_;  // add(): where each field of the row begins, and its end
  RecentKeys recent_;
  Route next_;
  bool skipHeld_ = false;  // the next batch through the stage skips held keys
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_BULK_H_
