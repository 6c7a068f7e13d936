// An input file read with the product's two stream modes.
//
// Text mode follows the rules of the platform the product comes from, on every
// platform: a CR LF pair is delivered as one LF, a lone CR stays, and a Ctrl-Z
// byte (0x1A) ends the data. Binary mode delivers every byte unchanged. The
// source file of type DTA and the configuration file are read in text mode,
// the fixed-length source files in binary mode.
//
// Reading streams the file through a buffer of the InputFile's own (one
// reader owns the file: no locking per character): memory stays the same
// whatever the file's size. An InputFile owns its file and closes it when
// destroyed.
#ifndef BRINDLECOT_BASE_INPUT_FILE_H_
#define BRINDLECOT_BASE_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace brindlecot {

class InputFile {
 public:
  enum class Mode { kText, kBinary };

  // Opens the regular file `path` for reading, without waiting on the open
  // (see platform::openForReading). Returns null when it cannot be opened or
  // is anything but a regular file: a directory, FIFO, device or socket
  // could block the run or deliver data without end.
  static std::unique_ptr<InputFile> Open(const std::string& path, Mode mode);

  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The byte size of the file (in either mode); -1 when it cannot be measured.
  // Leaves the read position where it was.
  std::int64_t size();

  // Goes back to the start of the data.
  void rewind();

  // The next byte as the mode delivers it, or EOF at the end of the data.
  int getChar();

  // Reads one line: characters up to and including the next LF, but no more
  // than `maxChars` of them (the rest of a longer line is the next read).
  // Returns false when not a single character could be read.
  bool readLine(std::size_t maxChars, std::string* line);

  // Reads exactly `count` bytes into `out`; false when fewer are left.
  bool readBlock(char* out, std::size_t count);

 private:
  InputFile(std::FILE* file, Mode mode);

  // The next byte of the file, or EOF.
  int nextByte() {
    if (pos_ == end_ && !fill()) return EOF;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  // Reads the next part of the file into the empty buffer; false at its end.
  bool fill();

  std::FILE* file_;
  Mode mode_;
  bool textEnded_ = false;  // text mode met Ctrl-Z
  std::vector<char> buffer_;
  std::size_t pos_ = 0;  // next byte to deliver
  std::size_t end_ = 0;  // bytes in the buffer
};

}  // namespace brindlecot

#endif  // BRINDLECOT_BASE_INPUT_FILE_H_
