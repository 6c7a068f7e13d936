#include "SQLHlp/postgres/pg_packed_values.h"

namespace brindlecot {

PackedValues::PackedValues(std::span<const char* const> values) {
  std::size_t bytes = 0;
  for (const char* value : values) bytes += sizeof(std::uint32_t) + (value != nullptr ? std::strlen(value) + 1 : 0);
  bytes_.reserve(bytes);
  for (const char* value : values) add(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

void PackedValues::add(std::optional<std::string_view> value) {
  // A text longer than a word can count cannot reach here: the server takes
  // no value of 4 GiB, and values are checked before they are queued.
  const std::uint32_t length = value ? static_cast<std::uint32_t>(value->size()) : kNull;
  bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
  if (value) bytes_.append(value->data(), value->size()).push_back('\0');
  ++count_;
}

std::optional<std::string_view> PackedValues::operator[](std::size_t index) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) next(&at);
  return next(&at);
}

std::vector<const char*> PackedValues::pointers() const {
  std::vector<const char*> values;
  values.reserve(count_);
  forEach([&values](std::optional<std::string_view> value) { values.push_back(value ? value->data() : nullptr); });
  return values;
}

}  // namespace brindlecot
