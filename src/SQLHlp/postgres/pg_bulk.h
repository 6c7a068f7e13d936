// Inside the server backend: the rows of one insert, in batches.
//
// A batch is filled as the rows are read: each row's values are checked
// against their columns and put into their binary form at once
// (pg_columns.h), its key (the bytes of its unique key's fields) kept beside
// it; that is the one form a row has here. submit() sends the batch without
// waiting; settle() reads the server's answer (before anything else is sent
// on the connection) and collect() hands out one status per row, in order:
// OK stored, -1 the key is held already, or the failure. At most one batch
// is in flight, so the server stores one batch while the next is read.
//
// How a batch goes (its route), each time inside the batch's savepoint:
//  - kCopy: COPY into the table, where the table takes it (no rules, no
//    row-level security). A row whose key an earlier row of the batch, or a
//    row stored or found held lately, had is not sent: the key is held for
//    certain. When the server refuses a row and names it, the batch is
//    rolled back to its savepoint and goes in pieces, each in a savepoint of
//    its own: the rows before the refused one, then the rest in pieces of a
//    few hundred rows, around each further row refused; the first repeat of
//    a refused row's key goes last. So a refused row costs two short
//    statements, the same at every size of the file, and the next batch goes
//    with COPY again. The pieces go on while the next batch is read: add()
//    reads each answer that is there and sends the next piece.
//  - kStage: COPY into a temporary table of the insert's columns (the stage)
//    and a function that inserts its rows one after the other, each under
//    its own savepoint (an exception block), and reports those that stored
//    nothing: their key held ("on conflict do nothing"), or refused by the
//    server. Where COPY met a key the run did not know, or a failure that
//    the pieces could not contain (a row not named), the batch is rolled
//    back to its savepoint and goes this way; so does the batch after one
//    that met a held key (a file delivered again). A table with rules (which
//    COPY would not fire and which allow no "on conflict") always goes this
//    way.
// A deadlock or serialisation conflict restarts the transaction
// (pg_transaction.h), which stores the rows of earlier batches again through
// replay(), and the batch goes again.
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
  bool mayRead = false;              // the run's role may read the table
};

class PgBulk {
 public:
  PgBulk(PgTransaction& tx, BulkTarget target);

  // Adds a row to the batch being filled.
  void add(std::span<const BindValue> values);
  std::size_t filling() const { return filling_.outcomes.size(); }
  // Sends the batch being filled; the one before must have been collected.
  void submit();
  // Reads the server's answer to the batch in flight, and sends and reads
  // its pieces to the end.
  void settle();
  // Appends the outcome of each row of the batch sent last.
  void collect(std::vector<Status>* outcomes);
  // Stores rows again (their binary COPY data) after a restart.
  Status replay(std::string_view data);

 private:
  enum class Route { kCopy, kStage };
  // A piece of COPY around refused rows: rows not tried yet (a probe), the
  // rows before a refused one, or a refused row alone.
  enum class Piece { kNone, kProbe, kBefore, kAlone };
  struct Batch {
    std::string tuples;              // the rows' binary form, one after the other
    std::vector<std::size_t> ends;   // where each row ends in `tuples`
    std::vector<std::string> keys;   // empty: no key to compare (none known, or a NULL in it)
    std::vector<std::optional<Status>> outcomes;
    std::vector<std::size_t> sent;   // the rows sent, in the order sent
    std::string data;                // what COPY sent
    Route route = Route::kCopy;
    bool inFlight = false;
    bool inPieces = false;           // COPY went in pieces around refused rows
    bool answered = false;           // the answer to its COPY is read
    Status started;                  // the failure of sending it (or its piece in flight)
    Status failure;                  // the answer to its COPY
    Status result;                   // what the pieces could not contain, or OK
    Piece piece = Piece::kNone;      // in flight
    std::size_t from = 0, to = 0;    // the piece in flight: positions in `sent`
    std::size_t named = 0;           // the refused row the piece in flight is about
    std::size_t probeEnd = 0;        // the end of the probe that named it
    Status refusal;                  // what the server said of it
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
  void send(Batch& batch);
  void answered(Batch& batch);
  void poll(Batch& batch);
  // The pieces around refused rows (pg_bulk.cc), one step per answer.
  void sendPiece(Batch& batch, Piece kind, std::size_t from, std::size_t to);
  void pieceAnswered(Batch& batch);
  void refusedAt(Batch& batch, const Status& status, std::size_t row);
  void beforeStored(Batch& batch);
  void refused(Batch& batch, const Status& status);
  void probe(Batch& batch, std::size_t from);
  void stopPieces(Batch& batch, const Status& status);
  void sendRepeatsOfRefused(Batch& batch);
  // Sends the undecided rows of `batch` through the stage and stores them.
  Status throughStage(Batch& batch);
  Status ensureStage();
  void finish(Batch& batch, const Status& failure);

  PgTransaction& tx_;
  BulkTarget target_;
  std::string stage_, function_, columnList_, stageSql_;
  std::string pieceClose_;  // closes the savepoint of the last piece
  int stageGeneration_ = -1;  // the transaction the stage was made in
  Batch filling_, flight_;
  RecentKeys recent_;
  Route next_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_BULK_H_
