// Inside the server backend: queued executions sent in libpq's pipeline mode
// and their outcomes read later, in order.
//
// An execution is sent at once and its outcome read when the pipeline is
// drained: every kPipelineDepth executions and before any statement that is
// not queued. An insert that has a batch form (pg_batch.h) joins the open
// batch instead, which goes once it holds kBatchRows rows, in one of two
// ways:
//  - COPY (pg_copy.h), where the table takes it, inside a savepoint: when it
//    succeeds, every row sent is stored. A row's COPY data is made as it is
//    read; the data goes without blocking, and its outcome is read when the
//    next batch is full (or anything else is sent), so that the server
//    stores one batch while the next is read from the file. Rows whose key
//    is held for certain (an earlier row of the batch, or a row recently
//    stored, found in the table or on its way: RecentKeys) are not sent and
//    are duplicates. When COPY meets a held key that the tool did not know,
//    the batch goes again in its batch form; any other failure sends its
//    rows again one by one.
//  - the batch form, which tells every row's outcome by the keys it gives
//    back.
// After a batch in which the server found duplicates, the next batch first
// asks which of its keys the table holds (a file delivered again is all
// duplicates), and sends only the other rows with COPY; the question, too,
// is answered while the batch after it is read. Once a batch finds none,
// the next goes with COPY straight away.
// A failure is contained as for a single statement (pg_transaction.h) before
// any outcome is handed on: the executions before it are in the spool and
// survive the replay, those behind it, which the server skipped, are sent
// again, and the rows of a failed batch go again one by one, so that only
// the failing row is lost.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_PIPELINE_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_PIPELINE_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_batch.h"
#include "SQLHlp/postgres/pg_packed_values.h"
#include "SQLHlp/postgres/pg_value_rules.h"
#include "SQLHlp/postgres/pg_transaction.h"

namespace brindlecot {

class PgPipeline {
 public:
  // Rows per batch: enough that a COPY's own cost on the server is small
  // against its rows, few enough that memory stays flat.
  static constexpr std::size_t kBatchRows = 2500;

  explicit PgPipeline(PgTransaction& transaction) : tx_(transaction) {}

  // How the rows of an insert go in bulk.
  struct BatchForm {
    std::vector<int> keyParams;    // the row values that form the key the batch gives back
    std::optional<std::size_t> copy;  // the COPY (PgTransaction::addCopy), where the table takes it
    std::vector<ParamRule> rules;  // per column, for COPY's binary form
    std::optional<std::size_t> heldKeys;  // the statement that finds held keys (pg_batch.h)
  };
  // Statement `batch` is the batch form of an insert.
  void addBatchForm(std::size_t batch, BatchForm form);

  // Queues prepared statement `number` with `values` (in its batch form
  // `batch` when there is one); `done` receives the outcome at the latest
  // when the pipeline is drained.
  void queue(std::size_t number, std::optional<std::size_t> batch, const PgValues& values,
             const QueuedDone& done);

  // Sends the open batch and hands on the outcome of everything queued.
  void drain();

 private:
  static constexpr std::size_t kPipelineDepth = 1000;
  static constexpr std::size_t kPushRows = 256;  // rows read between pushes of a COPY
  // A generation of recent keys: a batch. Between one and two batches are
  // known, whatever the file's size, so memory stays flat.
  static constexpr std::size_t kRecentKeys = kBatchRows;

  struct Form {
    BatchForm form;
    bool copyNext = true;  // the next batch tries COPY first
  };

  // One row of a batch: the single execution it stands for.
  struct Row {
    std::size_t number = 0;
    PackedValues texts;
    QueuedDone done;
  };

  // An execution sent in the pipeline whose outcome has not been read yet.
  // A batch stands for the single executions in `rows`.
  struct Queued {
    std::size_t number = 0;
    PackedValues texts;
    QueuedDone done;
    bool sent = false;
    std::vector<Row> rows;
    // Which rows of a batch met a key held for certain when they were read
    // (an earlier row of the run or of the batch had it).
    std::vector<bool> held;
    // The COPY data of the rows not held, encoded as they were read, while
    // `encoded`; `epoch`: that of the recent keys when the batch began.
    std::string copyData;
    bool encoded = false;
    std::size_t epoch = 0;
  };

  struct Outcome {
    Status status;
    long long rowsAffected = 0;
    bool skipped = false;  // the server skipped it after an earlier failure
    BatchKeys keys;        // the keys of the rows a batch stored
  };

  static Queued makeQueued(std::size_t number, const PgValues& values, const QueuedDone& done);
  static PgValues valuesOf(const Queued& queued);
  static Queued singleOf(Row row);
  static void failAll(Queued& queued, Status* first);

  // Adds `row` to the open batch: its key, whether it is held, its COPY data.
  void addToBatch(Queued row);
  void closeBatch();
  // Forgets the recent keys: a row that had one may not have been stored.
  void forgetRecent();
  // Marks again which rows of `batch` are held, by the batch's own keys only.
  void rehold(Queued& batch);
  // Sends `batch` in its batch form.
  void sendBatch(Queued batch);
  // Sends `batch` with COPY, first asking which of its keys are held when
  // the batch before met some; false when it must go in its batch form.
  bool copyBatch(Queued& batch, Form& form);
  // Sends the rows of `batch` not held with COPY, its outcome read by
  // finishCopy(); false when it must go in its batch form.
  bool sendCopy(Queued& batch, Form& form);
  // Reads the outcomes of what is on its way, before anything else is sent.
  void finishPending();
  // Reads the outcome of the COPY sent last and hands on its rows' outcomes.
  // Comes before anything else is sent.
  void finishCopy();
  // Reads the outcome of the COPY sent last: when it stored its rows, the
  // batch, kept in the spool, its rows' outcomes still to be handed on.
  std::optional<Queued> copyOutcome();
  void copyFailed(Queued& batch, Form& form, const Status& status);
  // Asks which keys of `batch` the table holds; the answer is read by
  // finishHeldKeys(), which then sends the other rows. False when the
  // question could not be asked.
  bool askHeldKeys(Queued& batch, Form& form);
  void finishHeldKeys();
  // Hands on the outcomes of a batch whose rows were all stored, except the
  // held ones, which met their key; recordStored() keeps it in the spool.
  void batchStored(Queued& batch);
  void recordStored(const Queued& batch);
  void handOnStored(Queued& batch);
  void finishBatch(Queued& batch, Outcome& outcome);
  // Reads the outcomes of what has been sent.
  void drainQueued();
  static std::string keyOf(const PackedValues& texts, const std::vector<int>& keyParams);
  void send(Queued& queued);
  // Ends the pipeline and reads its results: one outcome per execution.
  std::vector<Outcome> collect();
  Outcome containFailed(const Queued& queued, Status failure);

  PgTransaction& tx_;
  std::vector<Queued> queued_;   // sent, outcome not read yet
  std::optional<Queued> batch_;  // the batch being filled, not sent yet
  std::optional<Queued> copy_;    // a batch sent with COPY, its outcome not read yet
  std::optional<Queued> asking_;  // a batch whose held keys were asked for, the answer not read yet
  std::map<std::size_t, Form> forms_;  // by batch statement
  // The keys of the rows read lately: stored, held by the table, or on
  // their way in a batch that will store them or find them held.
  RecentKeys recent_{kRecentKeys};
  std::size_t recentEpoch_ = 0;  // counts forgetRecent()
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_PIPELINE_H_
