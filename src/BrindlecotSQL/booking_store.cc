#include "BrindlecotSQL/booking_store.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "base/text_util.h"

namespace brindlecot {
namespace {

// The movement table's insert, its values in the order insertBewegung binds
// them; BewDtm and BewUhr take to_date(value, 'yyyymmddhh24miss').
InsertShape bewegungInsert() {
  InsertShape shape;
  shape.table = "VQS321BEW";
  for (const char* name : {"BewSch", "BewTID", "BewLID", "BewIDN", "BewSto", "BewKst", "BewDtm",
                           "BewUhr", "BewLfn", "BewArt", "BewTas", "BewEra", "BewKze", "BewBer",
                           "BewErq", "BewSta", "BewQua", "BewSrc", "BewRes"}) {
    const std::string_view column = name;
    shape.columns.push_back({std::string(column), column == "BewDtm" || column == "BewUhr"});
  }
  return shape;
}

constexpr char kSelectKidKst[] =
    "select KidKst  from VQSYSTEM.VQS120KID ,VQSYSTEM.VQS1140TRM where (((TrmNam=:b2 and "
    "KidNum=:b3) and KidMnd=TrmMnd) and KidLiz=TrmLiz)";

// Every cost centre of the terminal's client and licence, as "number:text"
// (NULL as the empty text): the answers of kSelectKidKst for all numbers at
// once.
constexpr char kSelectKidKstAll[] =
    "select cast(KidNum as varchar(12)) || ':' || coalesce(KidKst, '')  from VQSYSTEM.VQS120KID ,"
    "VQSYSTEM.VQS1140TRM where ((TrmNam=:b2 and KidMnd=TrmMnd) and KidLiz=TrmLiz)";

constexpr char kSelectZlsKst[] =
    "select ZlsKst  from VQSYSTEM.VQS401ZLS where (ZlsTrm=:b2 and ZlsLes=:b3)";

constexpr char kSelectTtaAps[] =
    "select TtaAps  from VQSYSTEM.VQS112TTA ,VQSYSTEM.VQS1140TRM where ((((TrmNam=:b2 and "
    "((TrmSta<>4 and TrmSta<>8) or TrmSta is null )) and TtaNum=TrmTas) and TtaMnd=TrmMnd) and "
    "TtaDnc=3)";

constexpr char kSelectTtaFcd[] =
    "select TtaFcd  from VQSYSTEM.VQS112TTA ,VQSYSTEM.VQS1140TRM where ((((TrmNam=:b2 and "
    "((TrmSta<>4 and TrmSta<>8) or TrmSta is null )) and TtaNum=TrmTas) and TTAMND=TRMMND) and "
    "TtaAps=:b3)";

constexpr std::size_t kBookingTypeLength = 3;

// The number that a KidNum read as text matches in "KidNum=:b3": only the
// text of an integer in int's range ("12", "-5") names one. A number stored
// as 12.5, a text such as '999x' that the embedded database keeps in the
// column, or a number beyond int equals no number the lookup is asked for.
std::optional<int> matchedNumber(std::string_view text) {
  int number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || stop != end || std::to_string(number) != text) return std::nullopt;
  return number;
}

}  // namespace

Status BookingStore::ready(Prepared& prepared) {
  if (prepared.sql != nullptr) {
    prepared.status = session_.prepare(prepared.sql, &prepared.statement);
    prepared.sql = nullptr;
  }
  return prepared.status;
}

std::unique_ptr<BookingStore> BookingStore::Open(Session& session) {
  std::unique_ptr<BookingStore> store(new BookingStore(session));
  store->insert_.status = session.prepareInsert(bewegungInsert(), &store->insert_.statement);
  store->kidKst_.sql = kSelectKidKst;
  store->kidKstAll_.sql = kSelectKidKstAll;
  store->zlsKst_.sql = kSelectZlsKst;
  store->ttaAps_.sql = kSelectTtaAps;
  store->ttaFcd_.sql = kSelectTtaFcd;
  return store;
}

void BookingStore::insertBewegung(const Buchungssatz& row) {
  const std::array<BindValue, 19> binds = {
      BindValue::Text(row.BewSch.view()), BindValue::Text(row.BewTID.view()),
      BindValue::Text(row.BewLID.view()), BindValue::Text(row.BewIDN.view()),
      BindValue::Text(row.BewSto.view()), BindValue::Text(row.BewKst.view()),
      BindValue::Text(row.BewDtm.view()), BindValue::Text(row.BewUhr.view()),
      BindValue::Text(row.BewLfn.view()), BindValue::Text(row.BewArt.view()),
      BindValue::Text(row.BewTas.view()), BindValue::Text(row.BewEra.view()),
      BindValue::Text(row.BewKze.view()), BindValue::Text(row.BewBer.view()),
      BindValue::Text(row.BewErq.view()), BindValue::Integer(row.BewSta),
      BindValue::Text(row.BewQua.view()), BindValue::Text(row.BewSrc.view()),
      BindValue::Text(row.BewRes.view()),
  };
  ++filling_;
  if (insert_.status.ok()) insert_.statement->add(binds);
}

void BookingStore::submit() {
  if (insert_.status.ok()) insert_.statement->submit();
  inFlight_ = filling_;
  filling_ = 0;
}

// An insert that could not be prepared fails every row with its status.
void BookingStore::collect(std::vector<Status>* outcomes) {
  if (insert_.status.ok()) {
    insert_.statement->collect(outcomes);
  } else {
    outcomes->insert(outcomes->end(), inFlight_, insert_.status);
  }
  inFlight_ = 0;
}

Status BookingStore::insertOne(const Buchungssatz& row) {
  std::vector<Status> outcomes;
  collect(&outcomes);
  outcomes.clear();
  insertBewegung(row);
  submit();
  collect(&outcomes);
  return outcomes.empty() ? Status(Status::kInternalFailure) : outcomes.back();
}

const BookingStore::Answer& BookingStore::lookup(Prepared& prepared, char which,
                                                 std::string_view terminal, int number,
                                                 bool withNumber) {
  key_ = answerKey(which, terminal, number);
  if (auto found = answers_.find(key_); found != answers_.end()) return told(found->second);
  if (auto read = preloaded_.find(std::string(terminal)); which == 'K' && read != preloaded_.end() && read->second) {
    return noRow_;
  }

  if (!ready(prepared).ok()) {
    uncached_ = Answer{prepared.status, {}};
    return told(uncached_);
  }
  std::array<BindValue, 2> binds = {BindValue::Text(terminal), BindValue::Integer(number)};
  std::optional<std::string> value;
  Answer answer;
  answer.status = prepared.statement->selectOne(std::span(binds.data(), withNumber ? 2 : 1), &value);
  if (answer.status.ok() && value) answer.text = std::move(*value);
  if (!answer.status.ok() && !answer.status.isNoRow()) {
    uncached_ = std::move(answer);
    return told(uncached_);
  }
  return answers_.emplace(key_, std::move(answer)).first->second;
}

const BookingStore::Answer& BookingStore::told(const Answer& answer) {
  if (!answer.status.ok() && !answer.status.isNoRow()) lookupFailures_.push_back(answer.status);
  return answer;
}

std::string BookingStore::answerKey(char which, std::string_view terminal, int number) {
  return std::string(1, which).append(terminal).append(1, '\0').append(std::to_string(number));
}

// The cost centres of `terminal` read in one query, kept as the answers the
// query per number would give: a number found once, found more than once
// (-1422), or not at all (1403, the default of lookup()). Nothing is kept
// when the query fails: the numbers are then asked one by one, as they are
// on a database whose queries hold no batch up (the embedded one, where
// reading every cost centre of the client costs a small file more than
// asking for the few it names).
void BookingStore::preloadCostCentres(std::string_view terminal) {
  if (!session_.backend().queriesHoldBatchesUp()) return;
  if (!preloaded_.try_emplace(std::string(terminal), false).second || !ready(kidKstAll_).ok()) return;
  std::array<BindValue, 1> binds = {BindValue::Text(terminal)};
  std::vector<std::optional<std::string>> rows;
  if (!kidKstAll_.statement->selectAll(binds, &rows).ok()) return;
  std::unordered_map<int, Answer> found;
  for (const std::optional<std::string>& row : rows) {
    const std::size_t colon = row ? row->find(':') : std::string::npos;
    if (colon == std::string::npos) continue;
    const std::optional<int> number = matchedNumber(std::string_view(*row).substr(0, colon));
    if (!number) continue;
    auto [entry, inserted] = found.try_emplace(*number, Answer{Status::OK(), row->substr(colon + 1)});
    if (!inserted) entry->second = Answer{Status(Status::kTooManyRows), {}};
  }
  for (auto& [number, answer] : found) answers_.emplace(answerKey('K', terminal, number), std::move(answer));
  preloaded_[std::string(terminal)] = true;
}

Status BookingStore::getKidKst(int kidNum, std::string* kidKst, std::string_view terminalName) {
  preloadCostCentres(terminalName);
  const Answer& answer = lookup(kidKst_, 'K', terminalName, kidNum, true);
  kidKst->assign(answer.text, 0, kMasterTextLength);
  return answer.status;
}

Status BookingStore::getZlsKst(std::string_view terminalName, int readerNumber, std::string* zlsKst) {
  const Answer& answer = lookup(zlsKst_, 'Z', terminalName, readerNumber, true);
  zlsKst->assign(answer.text, 0, kMasterTextLength);
  return answer.status;
}

Status BookingStore::getTtaAps(std::string_view terminalName, int* keyNumber) {
  const Answer& answer = lookup(ttaAps_, 'A', terminalName, 0, false);
  *keyNumber = answer.status.ok() && !answer.text.empty() ? leadingInt(answer.text) : kNoKey;
  return answer.status;
}

Status BookingStore::getTtaFcd(Buchungssatz& row, int keyNumber) {
  const Answer& answer = lookup(ttaFcd_, 'F', row.BewTID.view(), keyNumber, true);
  row.BewArt.assignCut(std::string_view(answer.text).substr(0, kBookingTypeLength));
  return answer.status;
}

}  // namespace brindlecot
