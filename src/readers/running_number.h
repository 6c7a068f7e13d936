// The running number of the bookings a reader hands to the movement table:
// "1" for the first, then "2", "3" and so on; after "999" it starts again at
// "1". Every attempted insert takes one, whatever its outcome.
#ifndef BRINDLECOT_READERS_RUNNING_NUMBER_H_
#define BRINDLECOT_READERS_RUNNING_NUMBER_H_

#include <string>

namespace brindlecot {

class RunningNumber {
 public:
  std::string take() {
    std::string text = std::to_string(next_);
    next_ = next_ == kLast ? 1 : next_ + 1;
    return text;
  }

 private:
  static constexpr int kLast = 999;
  int next_ = 1;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_READERS_RUNNING_NUMBER_H_
