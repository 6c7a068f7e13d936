/*
 * Wraps a stdio stream opened in binary, doing text-mode translation by hand: CR LF becomes LF,
 * and a Ctrl-Z byte ends the data until rewind clears the flag. Lines and text-mode blocks are
 * read through getChar, so both see the same translation.
 */
#include "run/input_file.h"

namespace brindlecot {
namespace {
constexpr int kCtrlZ = 0x1A;
constexpr std::size_t kStreamBuffer = 1 << 16;
}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, Mode mode) {
  // The stream is always binary, so stdio itself translates nothing and getChar decides what text
  // mode means.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
  return std::unique_ptr<InputFile>(new InputFile(file, mode));
}

InputFile::InputFile(std::FILE* file, Mode mode) : file_(file), mode_(mode) {}

InputFile::~InputFile() { std::fclose(file_); }

long InputFile::size() {
  long here = std::ftell(file_);
  // Returns -1 when the position cannot be told or the end cannot be sought; otherwise the old
  // position is restored.
  if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file_);
  std::fseek(file_, here, SEEK_SET);
  return end;
}

void InputFile::rewind() {
  std::fseek(file_, 0, SEEK_SET);
  std::clearerr(file_);
  textEnded_ = false;
}

// The file belongs to this one reader: no stream locking per character.
int InputFile::getChar() {
  if (mode_ == Mode::kBinary) return getc_unlocked(file_);
  if (textEnded_) return EOF;
  int c = getc_unlocked(file_);
  if (c == kCtrlZ) {
    textEnded_ = true;
    return EOF;
  }
  if (c == '\r') {
    int next = getc_unlocked(file_);
    if (next == '\n') return '\n';
    // A lone CR stays as itself, and the byte after it is pushed back to be read next.
    if (next != EOF) std::ungetc(next, file_);
  }
  return c;
}

bool InputFile::readLine(std::size_t maxChars, std::string* line) {
  line->clear();
  while (line->size() < maxChars) {
    int c = getChar();
    if (c == EOF) break;
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

bool InputFile::readBlock(char* out, std::size_t count) {
  if (mode_ == Mode::kBinary) return std::fread(out, 1, count, file_) == count;
  for (std::size_t i = 0; i < count; ++i) {
    int c = getChar();
    if (c == EOF) return false;
    out[i] = static_cast<char>(c);
  }
  return true;
}

}  // namespace brindlecot
