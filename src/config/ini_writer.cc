#include "config/ini_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "config/blowfish.h"
#include "config/ini_file.h"
#include "platform/platform.h"
#include "util/file_closer.h"

namespace brindlecot {
namespace fs = std::filesystem;
namespace {

constexpr char kCtrlZ = '\x1A';
constexpr std::string_view kSectionLine = ";BRINDLECOT;";

std::string systemError() { return std::strerror(errno); }

// One line as text mode delivers it. Text mode turns only the CR LF that ends
// a line into one character, so character i of `text` starts at raw offset
// begin + i.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;  // raw offset behind the line
  std::string text;
};

// Splits data (already cut at its Ctrl-Z) into lines the way the reader's
// text-mode stream does.
class TextLines {
 public:
  explicit TextLines(std::string_view data) : data_(data) {}

  bool next(std::size_t maxChars, Line* line) {
    line->text.clear();
    line->begin = pos_;
    while (line->text.size() < maxChars && pos_ < data_.size()) {
      char c = data_[pos_++];
      if (c == '\r' && pos_ < data_.size() && data_[pos_] == '\n') c = data_[pos_++];
      line->text.push_back(c);
      if (c == '\n') break;
    }
    line->end = pos_;
    return !line->text.empty();
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::optional<std::string> checkInput(std::string_view key, std::string_view clearValue) {
  if (key.empty()) return "the key is empty";
  if (key.find_first_of(std::string_view(";\r\n\x1A\0", 5)) != std::string_view::npos) {
    return "the key must not hold ';', a line break, Ctrl-Z or a zero byte";
  }
  if (clearValue.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return "the value must not hold a line break or a zero byte";
  }
  return std::nullopt;
}

// Reads the whole file; a missing file reads as empty with *exists false.
bool readWhole(const fs::path& path, std::string* content, bool* exists, std::string* error) {
  content->clear();
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  *exists = fs::exists(status);
  if (!*exists) return true;
  if (!fs::is_regular_file(status)) {
    *error = path.string() + " is not a regular file";
    return false;
  }
  FilePtr file(std::fopen(path.string().c_str(), "rb"));
  if (!file) {
    *error = "cannot open " + path.string() + ": " + systemError();
    return false;
  }
  char buffer[1 << 14];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content->append(buffer, count);
  }
  if (std::ferror(file.get())) {
    *error = "cannot read " + path.string() + ": " + systemError();
    return false;
  }
  return true;
}

// The line end the file already uses; CR LF for a file without any.
std::string_view lineEnd(std::string_view data) {
  std::size_t lf = data.find('\n');
  if (lf == std::string_view::npos || (lf > 0 && data[lf - 1] == '\r')) return "\r\n";
  return "\n";
}

// Builds the new content of the file in *content. Only the value of the
// entry is replaced, or the new pair inserted; all other bytes stay.
bool buildContent(std::string* content, std::string_view key, std::string_view hex,
                  std::string* error) {
  std::string_view data(*content);
  data = data.substr(0, data.find(kCtrlZ));
  std::string_view eol = lineEnd(data);

  TextLines lines(data);
  Line first;
  Line second;
  std::set<int32_t> numbers;
  int lineNumber = 0;
  std::optional<Line> entryLine;
  std::size_t lastLineChars = 0;  // of the last second line read
  bool unpaired = false;
  for (;;) {
    bool haveFirst = lines.next(kIniFirstLineChars, &first);
    if (!lines.next(kIniSecondLineChars, &second)) {
      unpaired = haveFirst;
      break;
    }
    lineNumber += 2;
    lastLineChars = second.text.size();
    IniEntry fields = splitIniPair(first.text, second.text);
    numbers.insert(fields.number);
    if (entryLine || !(fields.section.empty() || fields.key == key || fields.number == 0)) {
      continue;
    }
    if (fields.key != key) {
      *error = "the pair ending in line " + std::to_string(lineNumber) +
               " has an empty section or the number 0 and would be read in place of " +
               std::string(key);
      return false;
    }
    entryLine = second;
  }

  if (entryLine) {
    const std::string& text = entryLine->text;
    auto valueStart = static_cast<std::size_t>(findNthChar(text, ';', 2) + 1);
    int32_t lf = findNthChar(text, '\n', 1);
    if (valueStart + hex.size() + 1 > kIniSecondLineChars) {
      *error = "the value of " + std::string(key) + " is too long for one line of the file";
      return false;
    }
    std::size_t begin = entryLine->begin + valueStart;
    std::size_t end = lf < 0 ? entryLine->end : entryLine->begin + static_cast<std::size_t>(lf);
    std::string replacement(hex);
    if (lf < 0) replacement += eol;
    content->replace(begin, end - begin, replacement);
    return true;
  }

  int32_t number = 1;
  while (numbers.count(number) != 0) ++number;
  std::string pair(kSectionLine);
  pair += eol;
  pair += std::to_string(number) + ";" + std::string(key) + ";" + std::string(hex);
  if (pair.size() - kSectionLine.size() - eol.size() + 1 > kIniSecondLineChars) {
    *error = "the entry " + std::string(key) + " is too long for one line of the file";
    return false;
  }
  pair += eol;

  std::size_t insertAt = data.size();
  if (unpaired) {
    // The unpaired last line stays last and unpaired.
    insertAt = first.begin;
    if (insertAt > 0 && data[insertAt - 1] != '\n') {
      *error = "the unpaired last line of the file continues a longer line";
      return false;
    }
  } else if (insertAt > 0 && data[insertAt - 1] != '\n') {
    // Ending the last line must not move its line end into a line of its own.
    if (lastLineChars >= kIniSecondLineChars) {
      *error = "the last line of the file is too long to be ended";
      return false;
    }
    pair.insert(0, eol);
  }
  content->insert(insertAt, pair);
  return true;
}

// Creates a new file beside `target` that no one else uses, readable by its
// owner only until it gets the rights of `target`.
FilePtr createBeside(const fs::path& target, fs::path* created) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target;
    candidate += ".new" + std::to_string(attempt);
    std::FILE* file = nullptr;
    platform::CreateResult result = platform::createNewFile(candidate.string(), true, &file);
    if (result == platform::CreateResult::kCreated) {
      *created = candidate;
      return FilePtr(file);
    }
    if (result == platform::CreateResult::kFailed) break;
  }
  return nullptr;
}

bool writeFile(std::FILE* file, std::string_view content) {
  if (std::fwrite(content.data(), 1, content.size(), file) != content.size()) return false;
  return platform::syncFile(file);
}

}  // namespace

std::string lockPathFor(const std::string& path) { return path + ".lock"; }

bool writeIniEntry(const std::string& path, std::string_view key, std::string_view clearValue,
                   std::string* error) {
  if (std::optional<std::string> problem = checkInput(key, clearValue)) {
    *error = *problem;
    return false;
  }

  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) {
      *error = "cannot follow the link " + path + ": " + ec.message();
      return false;
    }
  }

  // Concurrent writers take turns: each reads the file only once the one
  // before it has replaced it, so no entry is lost.
  const platform::FileLock lock(lockPathFor(target.string()));
  if (!lock.ok()) {
    *error = "cannot lock " + path + " (" + lockPathFor(target.string()) + "): " + systemError();
    return false;
  }

  std::string content;
  bool exists = false;
  if (!readWhole(target, &content, &exists, error)) return false;
  std::string hex = encryptValue(clearValue, kConfigCipherKey);
  if (!buildContent(&content, key, hex, error)) {
    *error = path + ": " + *error;
    return false;
  }

  fs::path temporary;
  FilePtr file = createBeside(target, &temporary);
  if (!file) {
    *error = "cannot create a new file beside " + path + ": " + systemError();
    return false;
  }
  // The permissions and the owner are set before the first byte is written.
  if (!platform::copyPermissions(file.get(), target.string())) {
    *error = "cannot give the new file " + temporary.string() + " the mode and owner of " + path +
             ": " + systemError() + "; file unchanged";
    std::fclose(file.release());
    fs::remove(temporary, ec);
    return false;
  }
  bool written = writeFile(file.get(), content);
  std::string writeError = written ? std::string() : systemError();
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    writeError = systemError();
  }
  if (!written) {
    fs::remove(temporary, ec);
    *error = "cannot write " + temporary.string() + ": " + writeError;
    return false;
  }

  IniEntry check = readIniValue("", key, 0, temporary.string());
  if (check.key != key || check.value != clearValue) {
    fs::remove(temporary, ec);
    *error = path + ": the new entry " + std::string(key) + " would not be read back; file unchanged";
    return false;
  }
  if (!platform::replaceFile(temporary.string(), target.string())) {
    *error = "cannot replace " + path + ": " + systemError();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace brindlecot
