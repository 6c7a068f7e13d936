/*
 * Streams a file through a 64 KiB buffer of its own and delivers its bytes under the text or
 * binary rules. getChar applies the text rules on top of nextByte and fill, and readLine and
 * text-mode readBlock build on getChar, while binary readBlock copies straight out of the buffer.
 * Every reader advances the same pos_ and end_, so reads of different kinds may be mixed.
 */
#include "base/input_file.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace brindlecot {
namespace {
constexpr int kCtrlZ = 0x1A;
constexpr std::size_t kStreamBuffer = 1 << 16;
}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, Mode mode) {
  std::FILE* file = nullptr;
  platform::FileKind kind = platform::openForReading(path, &file);
  if (kind == platform::FileKind::kMissing) return nullptr;
  if (kind != platform::FileKind::kRegular) {
    // Any kind but a regular file has its stream closed before null is returned.
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(file, mode));
}

InputFile::InputFile(std::FILE* file, Mode mode)
    : file_(file), mode_(mode), buffer_(kStreamBuffer) {
  // Must come before any read on the stream; with stdio buffering off, each byte is copied only
  // once, into buffer_.
  std::setvbuf(file_, nullptr, _IONBF, 0);  // the InputFile buffers itself
}

InputFile::~InputFile() { std::fclose(file_); }

std::int64_t InputFile::size() { return platform::fileSize(file_); }

void InputFile::rewind() {
  std::rewind(file_);
  // Drops the bytes buffered from the old position and clears textEnded_, so the next pass meets a
  // Ctrl-Z again.
  pos_ = end_ = 0;
  textEnded_ = false;
}

bool InputFile::fill() {
  pos_ = 0;
  // At the end of the file end_ stays 0, so every later nextByte tries the read again and still
  // returns EOF.
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  return end_ > 0;
}

int InputFile::getChar() {
  if (mode_ == Mode::kBinary) return nextByte();
  if (textEnded_) return EOF;
  int c = nextByte();
  if (c == kCtrlZ) {
    textEnded_ = true;
    return EOF;
  }
  // Peeks at the byte after a CR and refills the buffer when the CR was its last byte; a following
  // LF is consumed, and any other byte stays to be read next.
  if (c == '\r' && (pos_ < end_ || fill()) && buffer_[pos_] == '\n') {
    ++pos_;
    return '\n';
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
  if (mode_ == Mode::kBinary) {
    while (count > 0) {
      if (pos_ == end_ && !fill()) return false;
      const std::size_t part = std::min(count, end_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, part);
      pos_ += part;
      out += part;
      count -= part;
    }
    return true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    int c = getChar();
    if (c == EOF) return false;
    out[i] = static_cast<char>(c);
  }
  return true;
}

}  // namespace brindlecot
