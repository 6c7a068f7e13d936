// The content check of a freshly opened source file, before any reader runs.
#ifndef BRINDLECOT_RUN_CONTENT_CHECK_H_
#define BRINDLECOT_RUN_CONTENT_CHECK_H_

#include "base/input_file.h"

namespace brindlecot {

enum ContentCheck : int {
  kHasContent = 0,  // at least one byte other than a blank
  kEmpty = 1,       // size 0
  kBlanksOnly = 2,  // only spaces, tabs and line feeds (as the stream's mode delivers them)
};

// checkinhalt: reads byte by byte up to the first byte of content and leaves
// the file at its start again. A file that delivers nothing although its size
// is not 0 (text mode data that begins with Ctrl-Z) counts as blanks only.
ContentCheck checkinhalt(InputFile& file);

}  // namespace brindlecot

#endif  // BRINDLECOT_RUN_CONTENT_CHECK_H_
