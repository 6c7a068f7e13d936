// Inside the server backend: queued executions sent in libpq's pipeline mode
// and their outcomes read later, in order.
//
// An execution is sent at once and its outcome read when the pipeline is
// drained: every kPipelineDepth executions and before any statement that is
// not queued. An insert that has a batch form (pg_batch.h) joins the open
// batch instead, which is sent as one statement once it holds kBatchRows
// rows. A failure is contained as for a single statement (pg_transaction.h)
// before any outcome is handed on: the executions before it are in the spool
// and survive the replay, those behind it, which the server skipped, are
// sent again, and the rows of a failed batch go again one by one, so that
// only the failing row is lost.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_PIPELINE_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_PIPELINE_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_batch.h"
#include "SQLHlp/postgres/pg_transaction.h"

namespace brindlecot {

class PgPipeline {
 public:
  explicit PgPipeline(PgTransaction& transaction) : tx_(transaction) {}

  // Statement `batch` is the batch form of an insert; the row values at
  // `keyParams` form the key that the batch gives back.
  void addBatchForm(std::size_t batch, std::vector<int> keyParams);

  // Queues prepared statement `number` with `values` (in its batch form
  // `batch` when there is one); `done` receives the outcome at the latest
  // when the pipeline is drained.
  void queue(std::size_t number, std::optional<std::size_t> batch, const PgValues& values,
             const QueuedDone& done);

  // Sends the open batch and hands on the outcome of everything queued.
  void drain();

 private:
  static constexpr std::size_t kPipelineDepth = 1000;
  static constexpr std::size_t kBatchRows = 1000;

  // An execution sent in the pipeline whose outcome has not been read yet.
  // A batch stands for the single executions in `rows`.
  struct Queued {
    std::size_t number = 0;
    std::vector<std::optional<std::string>> texts;
    QueuedDone done;
    bool sent = false;
    std::vector<Queued> rows;
  };

  struct Outcome {
    Status status;
    long long rowsAffected = 0;
    bool skipped = false;  // the server skipped it after an earlier failure
    BatchKeys keys;        // the keys of the rows a batch stored
  };

  static Queued makeQueued(std::size_t number, const PgValues& values, const QueuedDone& done);
  static PgValues valuesOf(const Queued& queued);
  static void failAll(Queued& queued);

  void closeBatch();
  void finishBatch(Queued& batch, Outcome& outcome);
  void send(Queued& queued);
  // Ends the pipeline and reads its results: one outcome per execution.
  std::vector<Outcome> collect();
  Outcome containFailed(const Queued& queued, Status failure);

  PgTransaction& tx_;
  std::vector<Queued> queued_;   // sent, outcome not read yet
  std::optional<Queued> batch_;  // the batch being filled, not sent yet
  std::map<std::size_t, std::vector<int>> batchKeys_;  // by batch statement
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_PIPELINE_H_
