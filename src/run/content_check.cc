/*
 * Sorts an opened file into empty, blanks only or content by skipping leading spaces, tabs and
 * line feeds, then rewinds it.
 */
#include "run/content_check.h"

namespace brindlecot {

ContentCheck checkinhalt(InputFile& file) {
  std::int64_t size = file.size();
  file.rewind();
  if (size == 0) return kEmpty;
  int c;
  do {
    c = file.getChar();
  } while (c == ' ' || c == '\n' || c == '\t');
  file.rewind();
  return c == EOF ? kBlanksOnly : kHasContent;
}

}  // namespace brindlecot
