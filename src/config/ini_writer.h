// Writes one entry of the configuration file, for the administration command.
//
// The entry is stored as a line pair that readIniValue finds when asked for
// its key with an empty section and the number 0:
//   ;BRINDLECOT;
//   <n>;<KEY>;<value enciphered under kConfigCipherKey, upper-case hex>
// with n the smallest positive number that no pair of the file carries yet.
//
// The file is parsed with the reader's own rules (text mode, line pairs, the
// reader's line lengths). When the first pair that the reader would take for
// the key is an entry of that key, only its value is replaced and every other
// byte of the file stays as it was (line ends included; a missing line end
// behind the value is added). When no pair would be taken, a new pair is
// added at the end of the data (in front of an unpaired last line and in
// front of a Ctrl-Z), with the file's line ends; a new file gets CR LF.
// When another pair would be taken first (an empty section or the number 0 in
// front of the entry), nothing is written and an error explains why.
//
// The old file is never damaged: the new content is written to a file beside
// it, synced, read back with readIniValue, and only then renamed over the old
// file. Writers at the same time take turns through a lock file beside the
// configuration (lockPathFor), held from reading the old content to the
// rename, so that none of them loses another's entry.
// The file holds credentials: a new file is readable and writable by its
// owner only (0600), a replaced one keeps its permissions, owner and group;
// the file beside it has them before its first byte is written (when they
// cannot be given, nothing is written).
#ifndef BRINDLECOT_CONFIG_INI_WRITER_H_
#define BRINDLECOT_CONFIG_INI_WRITER_H_

#include <string>
#include <string_view>

namespace brindlecot {

// Stores `clearValue` under `key` in the configuration file at `path`
// (created when missing). Returns false and sets `*error` when the key is
// empty or holds ';', a line break, Ctrl-Z or a zero byte, when the value
// holds a zero byte or a line break, when the entry would not fit in one line
// the reader takes whole, when another pair would shadow it, or when the file
// cannot be read or replaced; the old file is then untouched.
bool writeIniEntry(const std::string& path, std::string_view key, std::string_view clearValue,
                   std::string* error);

// The lock file that writers of the configuration file `path` take turns
// through: `path` with ".lock" appended. It stays when the writer is done.
std::string lockPathFor(const std::string& path);

}  // namespace brindlecot

#endif  // BRINDLECOT_CONFIG_INI_WRITER_H_
