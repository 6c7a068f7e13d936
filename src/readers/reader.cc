#include "readers/reader.h"

namespace brindlecot {

ReaderFunction readerForType(std::string_view typeCode) {
  if (typeCode == "DTA") return readDta;
  if (typeCode == "40P") return read40p;
  if (typeCode == "50P") return read50p;
  if (typeCode == "62P") return read62p;
  return nullptr;
}

InputFile::Mode streamModeForType(std::string_view typeCode) {
  return typeCode == "DTA" ? InputFile::Mode::kText : InputFile::Mode::kBinary;
}

}  // namespace brindlecot
