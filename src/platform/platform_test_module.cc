// A code module for platform_test: one function to look up.
#include "platform/platform.h"

extern "C" BRINDLECOT_MODULE_EXPORT int brindlecotTestModuleAnswer() { return 42; }
