#include "tools/secret_input.h"

#include <cstdio>

#include "platform/platform.h"

namespace brindlecot {
namespace {

// One line of standard input, CR LF or LF ended.
bool readLine(std::string* value) {
  value->clear();
  bool any = false;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    any = true;
    if (c == '\n') break;
    value->push_back(static_cast<char>(c));
  }
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return any;
}

}  // namespace

bool readSecretLine(std::string_view prompt, std::string* value) {
  // Echo goes off before the prompt shows, so nothing typed after it is seen.
  platform::ConsoleEchoOff quiet;
  if (quiet.active()) {
    std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
    std::fflush(stderr);
  }
  const bool read = readLine(value);
  if (quiet.active()) std::fputc('\n', stderr);
  return read;
}

}  // namespace brindlecot
