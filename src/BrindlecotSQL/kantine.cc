/*
 * Reduces a booking row to a canteen entry whose values are slices of the row, hands the entry to
 * the store and returns the store's code unchanged.
 */
#include "BrindlecotSQL/kantine.h"

namespace brindlecot {
namespace {

// A start at or past the end gives the empty text, so a BewUhr shorter than nine characters gives
// an empty time.
std::string_view part(std::string_view text, std::size_t start, std::size_t length) {
  return start < text.size() ? text.substr(start, length) : std::string_view();
}

}  // namespace

long insertKantine(const Buchungssatz& row, CanteenStore& store, KantinenEintrag* entry) {
  const bool fromDta = row.BewSrc == "dta";
  const bool bon = fromDta ? row.BewEra == "100" : row.BewBer.view().starts_with('1');
  entry->ausweis = part(row.BewIDN.view(), 0, 8);
  entry->datum = part(row.BewDtm.view(), 0, 8);
  entry->uhrzeit = part(row.BewUhr.view(), 8, 4);
  entry->stelle = "01";
  entry->kennung = "_K";
  entry->art = fromDta ? row.BewArt.view() : "K01";
  entry->bon = bon ? "0001" : "0000";
  return store.storeKantine(*entry);
}

}  // namespace brindlecot
