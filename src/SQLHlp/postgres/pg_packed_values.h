// One execution's values in one piece of memory, as the server backend keeps
// the rows it has sent until their outcome is known: NULL told apart from
// the empty text, each value followed by a NUL byte so that libpq can take
// it as it is.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_PACKED_VALUES_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_PACKED_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecot {

class PackedValues {
 public:
  PackedValues() = default;
  // The values as libpq takes them: null for NULL, else NUL-terminated.
  explicit PackedValues(std::span<const char* const> values);

  void add(std::optional<std::string_view> value);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The value at `index` (found by walking the values before it).
  std::optional<std::string_view> operator[](std::size_t index) const;

  // Calls `visit` with each value in order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count_; ++i) visit(next(&at));
  }

  // The values as libpq takes them, pointing into this object.
  std::vector<const char*> pointers() const;

 private:
  // Each value: its length (kNull for NULL) as a word, then its bytes and a
  // NUL byte (none for NULL).
  static constexpr std::uint32_t kNull = 0xFFFFFFFF;

  std::optional<std::string_view> next(std::size_t* at) const {
    std::uint32_t length;
    std::memcpy(&length, bytes_.data() + *at, sizeof length);
    *at += sizeof length;
    if (length == kNull) return std::nullopt;
    std::string_view value(bytes_.data() + *at, length);
    *at += length + 1;
    return value;
  }

  std::string bytes_;
  std::size_t count_ = 0;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_PACKED_VALUES_H_
