// libFuzzer harness for the dta field splitter: any line, any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readers/csv_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  if (!brindlecot::splitCsvLine(line, &fields)) return 0;
  // A field is made of characters of the line: together they can never be
  // longer than the line itself.
  size_t total = 0;
  for (const std::string& field : fields) total += field.size();
  if (total > size) __builtin_trap();
  return 0;
}
