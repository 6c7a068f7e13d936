// libFuzzer harness for the configuration file: one pair of lines, its
// fields, and the decipherment of its value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/blowfish.h"
#include "config/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\n');
  std::string_view first = text.substr(0, split == std::string_view::npos ? size : split + 1);
  std::string_view second = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  brindlecot::IniEntry entry = brindlecot::splitIniPair(first, second);
  std::string clear = brindlecot::decryptValue(entry.value, brindlecot::kConfigCipherKey);
  if (clear.size() > entry.value.size() / 2) __builtin_trap();
  return 0;
}
