/*
 * Escapes the control bytes of Windows-1252 text as \xNN, then converts the escaped text to the
 * console's encoding.
 */
#include "tools/display_text.h"

#include "platform/platform.h"
#include "base/text_util.h"

namespace brindlecot {
namespace {

bool isControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
         byte == 0x90 || byte == 0x9D;
}

}  // namespace

std::string displayText(std::string_view windows1252) {
  std::string escaped;
  escaped.reserve(windows1252.size());
  for (char c : windows1252) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte)) {
      // Each control byte becomes four printable characters, so ESC (0x1B) is printed as \x1B and
      // cannot begin an escape sequence on the terminal.
      escaped += strprintf("\\x%02X", byte);
    } else {
      escaped += c;
    }
  }
  return platform::consoleText(escaped);
}

}  // namespace brindlecot
