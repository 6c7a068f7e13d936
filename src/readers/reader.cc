/*
 * Holds the table of known source types and finds a type by its exact code.
 */
#include "readers/reader.h"

#include <array>
#include <string>

namespace brindlecot {
namespace {

// Only the fixed-length types set recordLength. DTA leaves it at 0 and is opened as text.
constexpr std::array kSourceTypes = {
    SourceType{"DTA", InputFile::Mode::kText, readDta, "        'dta' : Typ .dta \n"},
    SourceType{"40P", InputFile::Mode::kBinary, read40p, "        '40p' : Typ kvrtl40p \n", k40pRecordLength},
    SourceType{"50P", InputFile::Mode::kBinary, read50p, "        '50p' :     kvrtl50p \n", k50pRecordLength},
    SourceType{"62P", InputFile::Mode::kBinary, read62p, "        '62p' :     kvrtl62p \n", k62pRecordLength},
};

}  // namespace

std::span<const SourceType> sourceTypes() { return kSourceTypes; }

const SourceType* findSourceType(std::string_view typeCode) {
  for (const SourceType& type : kSourceTypes) {
    // This is an exact comparison, so the code must already be upper-cased: "dta" finds nothing.
    if (type.code == typeCode) return &type;
  }
  return nullptr;
}

}  // namespace brindlecot
