// Placeholder until the fixed-length readers arrive.
#include "readers/reader.h"

namespace brindlecot {
int read40p(InputFile&, ReaderContext&) { return 0; }
int read50p(InputFile&, ReaderContext&) { return 0; }
int read62p(InputFile&, ReaderContext&) { return 0; }
}  // namespace brindlecot
