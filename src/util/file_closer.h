// Ownership of a C stream: a FilePtr closes its file when it goes.
#ifndef BRINDLECOT_UTIL_FILE_CLOSER_H_
#define BRINDLECOT_UTIL_FILE_CLOSER_H_

#include <cstdio>
#include <memory>

namespace brindlecot {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace brindlecot

#endif  // BRINDLECOT_UTIL_FILE_CLOSER_H_
