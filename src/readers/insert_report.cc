#include "readers/insert_report.h"

#include <string>

#include "run/text_util.h"

namespace brindlecot {

void InsertReporter::report(const Status& status, const BookingLabel& label) {
  if (status.ok()) return;
  const std::string id(label.id), terminal(label.terminal), datum(label.datum),
      uhrzeit(label.uhrzeit), art(label.art);
  const std::string detail =
      strprintf("ID: %s, Terminal: %s, Datum: %s, Uhrzeit: %s, Art: %s", id.c_str(),
                terminal.c_str(), datum.c_str(), uhrzeit.c_str(), art.c_str());
  if (status.isDuplicate()) {
    output_.log(strprintf("ID %s: Buchungssatz existiert bereits", id.c_str()));
    output_.log(detail);
    output_.debugPrint(strprintf("   ID %s: Buchungssatz existiert bereits\n", id.c_str()));
    return;
  }
  output_.log(strprintf("\nInsert-Fehler: %d", status.sqlcode()));
  output_.log(detail);
  output_.print(std::string(errorIndent_) +
                strprintf("ID %s: Insert-Fehler: %d\n", id.c_str(), status.sqlcode()));
  if (result_ == 0) result_ = status.sqlcode();
}

}  // namespace brindlecot
