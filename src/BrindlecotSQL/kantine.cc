#include "BrindlecotSQL/kantine.h"

#include <string>

#include "run/text_util.h"

namespace brindlecot {
namespace {

std::string_view part(std::string_view text, std::size_t start, std::size_t length) {
  return start < text.size() ? text.substr(start, length) : std::string_view();
}

}  // namespace

void insertKantine(const Buchungssatz& row, CanteenStore& store, RunOutput& output) {
  const bool fromDta = row.BewSrc == "dta";
  const bool bon = fromDta ? row.BewEra == "100" : row.BewBer.view().starts_with('1');
  KantinenEintrag entry;
  entry.ausweis = part(row.BewIDN.view(), 0, 8);
  entry.datum = part(row.BewDtm.view(), 0, 8);
  entry.uhrzeit = part(row.BewUhr.view(), 8, 4);
  entry.stelle = "01";
  entry.kennung = "_K";
  entry.art = fromDta ? row.BewArt.view() : "K01";
  entry.bon = bon ? "0001" : "0000";

  long code = store.storeKantine(entry);
  output.record(RecordEvent::Kind::kCanteen, row.BewIDN.view(), static_cast<int>(code));
  if (code == 0) return;

  const std::string ausweis(entry.ausweis), datum(entry.datum), uhrzeit(entry.uhrzeit),
      bonText(entry.bon);
  output.log("Kantinendaten konnten nicht eingepflegt werden:");
  output.log(strprintf("SQLFehler: %ld Ausweis: %s  Datum/Uhrzeit: %s %s  Bon: %s!", code,
                       ausweis.c_str(), datum.c_str(), uhrzeit.c_str(), bonText.c_str()));
  output.print("Kantinendaten konnten nicht eingepflegt werden.\n");
  output.print(strprintf("SQLFehler: %ld Ausweis: %s  Datum/Uhrzeit: %s %s  Bon: %s!\n", code,
                         ausweis.c_str(), datum.c_str(), uhrzeit.c_str(), bonText.c_str()));
}

}  // namespace brindlecot
