// Reading a secret (a password, an enciphered configuration value) from
// standard input without showing it.
#ifndef BRINDLECOT_TOOLS_SECRET_INPUT_H_
#define BRINDLECOT_TOOLS_SECRET_INPUT_H_

#include <string>
#include <string_view>

namespace brindlecot {

// Reads one line from standard input into `value`, without its line end
// (LF or CR LF). When standard input is a console, `prompt` goes to standard
// error first and the typed text is not echoed. False when the input ends
// before a single character (an empty line is a value: the empty text).
bool readSecretLine(std::string_view prompt, std::string* value);

}  // namespace brindlecot

#endif  // BRINDLECOT_TOOLS_SECRET_INPUT_H_
