// The booking store: the statements of the import on the movement table and
// on the master data, each prepared once per run on the run's session, when
// it is first needed (a run that makes no lookup prepares none), and reused
// for every record. The insert is described by its table and columns (the
// backend writes it); the texts of the lookups live in booking_store.cc.
//
// Every operation returns the Status of its one statement unchanged; none of
// them logs, prints or decides anything (the readers do):
//   insertBewegung  0 inserted, -1 the booking is stored already, else failure;
//                   the rows go in batches (Statement::add): add them, submit
//                   a full batch, collect the outcomes of the batch sent
//                   before, in the order of the rows
//   getZlsKst       cost-centre number (as text) of one reader of a terminal
//   getKidKst       cost-centre text of a cost-centre number of a terminal
//   getTtaAps       key number of the terminal's key marked TtaDnc=3
//   getTtaFcd       function code of a key, written into the row's BewArt
// Texts read from the master data are cut to 30 characters (getTtaFcd: to 3);
// a NULL, no row (1403), more than one row (-1422) or a failure gives the
// empty text, or 99 for getTtaAps. A lookup that fails with anything but
// "no row" (a missing table or column, a missing privilege, -1422) is also
// noted, each time it fails, for takeLookupFailures(). The master data is
// taken as constant for the run's one transaction, so answers that found a
// row or found none are kept in memory and given again without asking the
// database; on a server the cost centres of a terminal are read in one query
// when the first is asked for, so that looking them up never interrupts the
// inserts sent meanwhile (Backend::queriesHoldBatchesUp).
#ifndef BRINDLECOT_BRINDLECOTSQL_BOOKING_STORE_H_
#define BRINDLECOT_BRINDLECOTSQL_BOOKING_STORE_H_

#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BrindlecotSQL/buchungssatz.h"
#include "SQLHlp/session.h"
#include "SQLHlp/status.h"

namespace brindlecot {

class BookingStore {
 public:
  static constexpr int kNoKey = 99;
  static constexpr std::size_t kMasterTextLength = 30;

  // Prepares the insert on `session`, every lookup when it is first used. A
  // statement that cannot be prepared (a missing table, say) fails with that
  // status whenever it is used, as it would fail on every execution.
  static std::unique_ptr<BookingStore> Open(Session& session);

  // Adds `row` to the batch being filled.
  void insertBewegung(const Buchungssatz& row);
  bool batchFull() const { return filling_ >= kBatchRows; }
  bool batchEmpty() const { return filling_ == 0; }
  // Sends the batch being filled; the one before must have been collected.
  void submit();
  // Appends the outcome of each row of the batch sent last.
  void collect(std::vector<Status>* outcomes);
  // One row on its own: added, sent and its outcome collected.
  Status insertOne(const Buchungssatz& row);

  // The master-data lookups that failed with an error since the last call,
  // in their order; the list is empty afterwards.
  std::vector<Status> takeLookupFailures() { return std::exchange(lookupFailures_, {}); }

  Status getKidKst(int kidNum, std::string* kidKst, std::string_view terminalName);
  Status getZlsKst(std::string_view terminalName, int readerNumber, std::string* zlsKst);
  Status getTtaAps(std::string_view terminalName, int* keyNumber);
  Status getTtaFcd(Buchungssatz& row, int keyNumber);

 private:
  struct Answer {
    Status status;
    std::string text;
  };
  struct Prepared {
    const char* sql = nullptr;  // prepared at its first use
    std::unique_ptr<Statement> statement;
    Status status;
  };
  explicit BookingStore(Session& session) : session_(session) {}
  // `prepared`, prepared now if it has not been; its status.
  Status ready(Prepared& prepared);
  static std::string answerKey(char which, std::string_view terminal, int number);
  // `answer`, noted among the lookup failures if it failed.
  const Answer& told(const Answer& answer);
  void preloadCostCentres(std::string_view terminal);
  // Runs a single-row lookup with (terminal, number), or answers from memory.
  const Answer& lookup(Prepared& prepared, char which, std::string_view terminal, int number,
                       bool withNumber);

  Session& session_;
  std::size_t filling_ = 0, inFlight_ = 0;  // rows of the batches
  Prepared insert_, kidKst_, kidKstAll_, zlsKst_, ttaAps_, ttaFcd_;
  std::unordered_map<std::string, Answer> answers_;
  // Per terminal whose cost centres were asked for: whether they were read
  // (then a number not among the answers has none).
  std::unordered_map<std::string, bool> preloaded_;
  const Answer noRow_{Status::NoRow(), {}};
  std::string key_;
  Answer uncached_;
  std::vector<Status> lookupFailures_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_BRINDLECOTSQL_BOOKING_STORE_H_
