// libFuzzer harness for one reader: any bytes as a source file of the type
// BRINDLECOT_FUZZ_SOURCE_TYPE ("DTA", "40P", ...), through the reader into a
// temporary embedded database (import_harness.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fuzz/import_harness.h"

namespace {
std::unique_ptr<brindlecot::fuzz::ImportHarness> harness;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = std::make_unique<brindlecot::fuzz::ImportHarness>(BRINDLECOT_FUZZ_SOURCE_TYPE);
  std::atexit([] { harness.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness->importOnce(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
