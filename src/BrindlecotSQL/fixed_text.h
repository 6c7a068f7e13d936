// A text field of fixed capacity inside a record, as the movement table's
// columns have them. The capacity counts a terminator, so FixedText<21> holds
// at most 20 characters. assign() never cuts a text short: a text that does
// not fit is refused and the field keeps its value. A default-constructed
// field is the empty text.
#ifndef BRINDLECOT_BRINDLECOTSQL_FIXED_TEXT_H_
#define BRINDLECOT_BRINDLECOTSQL_FIXED_TEXT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace brindlecot {

template <std::size_t Capacity>
class FixedText {
 public:
  static_assert(Capacity >= 2 && Capacity <= 256);
  static constexpr std::size_t kMaxLength = Capacity - 1;

  // Sets the text; false (and no change) when it is longer than kMaxLength.
  [[nodiscard]] bool assign(std::string_view text) {
    if (text.size() > kMaxLength) return false;
    std::memcpy(chars_.data(), text.data(), text.size());
    length_ = static_cast<unsigned char>(text.size());
    return true;
  }
  // Sets at most kMaxLength characters of `text`, for the values that are
  // meant to be cut (fields taken from the master data).
  void assignCut(std::string_view text) {
    (void)assign(text.substr(0, std::min(text.size(), kMaxLength)));
  }
  void clear() { length_ = 0; }

  std::string_view view() const { return {chars_.data(), length_}; }
  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }
  bool operator==(std::string_view text) const { return view() == text; }

 private:
  std::array<char, kMaxLength> chars_{};
  unsigned char length_ = 0;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_BRINDLECOTSQL_FIXED_TEXT_H_
