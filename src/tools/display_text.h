// What the administration command prints of texts it did not write itself
// (terminal names, paths, records, the database's messages): Windows-1252
// text made safe and readable on the operator's console. Every control
// character (below 0x20, 0x7F, and the five bytes Windows-1252 leaves
// undefined, which are C1 control characters) is written as \xNN, so that no
// text can move the cursor or start an escape sequence; the rest is given in
// the console's encoding (platform::consoleText).
#ifndef BRINDLECOT_TOOLS_DISPLAY_TEXT_H_
#define BRINDLECOT_TOOLS_DISPLAY_TEXT_H_

#include <string>
#include <string_view>

namespace brindlecot {

std::string displayText(std::string_view windows1252);

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_DISPLAY_TEXT_H_
