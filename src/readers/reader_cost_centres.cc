/*
 * load fills one cost-centre number per reader of a terminal, and it stops refilling once every
 * lookup found a row or found none. costCentre turns a reader field into its table entry and then
 * into cost-centre text.
 */
#include "readers/reader_cost_centres.h"

#include "base/text_util.h"

namespace brindlecot {

void ReaderCostCentres::load(BookingStore& store, std::string_view terminalName) {
  if (settled_ && settledFor_ == terminalName) return;
  settled_ = true;
  settledFor_ = terminalName;
  for (int reader = 1; reader <= kReaders; ++reader) {
    std::string& entry = readerKstTable_[static_cast<std::size_t>(reader - 1)];
    Status status = store.getZlsKst(terminalName, reader, &entry);
    if (!status.ok()) entry.clear();
    // Any lookup error other than no-row leaves the table unsettled, so the next load for this
    // terminal repeats all 32 lookups.
    if (!status.ok() && !status.isNoRow()) settled_ = false;
  }
}

std::string ReaderCostCentres::costCentre(BookingStore& store, std::string_view terminalName,
                                          std::string_view readerField) const {
  const int reader = leadingInt(readerField);
  if (reader < 1 || reader > kReaders) return {};
  const std::string& number = readerKstTable_[static_cast<std::size_t>(reader - 1)];
  if (number.empty()) return {};
  std::string kst;
  // The status of getKidKst is not checked. Whatever text it leaves in kst is returned.
  store.getKidKst(leadingInt(number), &kst, terminalName);
  return kst;
}

}  // namespace brindlecot
