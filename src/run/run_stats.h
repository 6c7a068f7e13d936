// The counts of one run, kept as its records' outcomes arrive (a
// RunObserver), and how the run ended. They make the run's record
// (run_record.h) and the dry run's summary. Each event is passed on to the
// next observer, if there is one.
#ifndef BRINDLECOT_RUN_RUN_STATS_H_
#define BRINDLECOT_RUN_RUN_STATS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "run/run_observer.h"

namespace brindlecot {

// Where a run ended: normally, or at the first step that stopped it.
enum class RunEnd {
  kNormal,            // the reader ran and the work was committed (or rolled back: a dry run)
  kParameterError,    // too few arguments
  kConnectFailed,     // the session could not be opened or begun
  kSourceNotOpened,   // missing, or not a regular file
  kBlanksOnly,        // the source holds only blanks
  kInvalidTerminal,   // the terminal name is invalid
  kUnknownType,       // no reader for the type; nothing read
  kCommitFailed,      // the commit failed: nothing stored
};

class RunStats : public RunObserver {
 public:
  explicit RunStats(RunObserver* next = nullptr) : next_(next) {}

  void onRecord(const RecordEvent& event) override;

  std::int64_t read = 0;  // records: one outcome each
  std::int64_t stored = 0;
  std::int64_t duplicates = 0;
  std::int64_t malformed = 0;
  std::int64_t canteen = 0;
  std::int64_t failed = 0;
  std::int64_t bookingTypeNotFound = 0;
  std::int64_t costCentreNotFound = 0;
  std::optional<int> firstFailure;  // the first failed insert's code, or the connect's or commit's
  std::string failureMessage;       // the database's own message of a failed connect or commit
  // Records for which a master-data lookup failed with an error (each
  // counted once, however many of its lookups failed), and the first code.
  // Such a record's "not found" notes are neither counted nor passed on.
  std::int64_t lookupFailures = 0;
  std::optional<int> firstLookupFailure;
  RunEnd end = RunEnd::kNormal;

 private:
  RunObserver* next_;
  bool lookupFailedForRecord_ = false;  // since the last outcome
};

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_RUN_STATS_H_
