/*
 * Checks the configuration reader on known inputs: the character search, the substring rules, the
 * field cuts of one line pair, and whole lookups in files written to a per-process temporary
 * folder. Lookup cases encipher their values with enc, so readIniValue's deciphering gives back
 * clear text. Each case names what it pins down through SCOPED_TRACE.
 */
#include "config/ini_file.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/blowfish.h"

namespace brindlecot {
namespace {
namespace fs = std::filesystem;

// Enciphers with the same key that readIniValue deciphers with, so expected values stay in clear
// text.
std::string enc(std::string_view clear) { return encryptValue(clear, kConfigCipherKey); }

TEST(FindNthCharTest, Positions) {
  struct {
    std::string_view text;
    int32_t n;
    int32_t expected;
  } cases[] = {
      {"a;b;c;d", 1, 1}, {"a;b;c;d", 2, 3}, {"a;b;c;d", 3, 5},
      {"a;b", 2, 1},  // fewer than n: the last one
      {"abc", 1, -1},  {"", 1, -1},       {";", 1, 0},
  };
  // Position 5 for n=3 passes two earlier ';'. The empty text and "abc" give -1 because nothing is
  // found.
  for (const auto& c : cases) {
    EXPECT_EQ(findNthChar(c.text, ';', c.n), c.expected) << c.text << " n=" << c.n;
  }
}

TEST(CopySubstringTest, LengthRules) {
  struct {
    int32_t start;
    int32_t length;
    std::string expected;
  } cases[] = {
      {1, 3, "bcd"},
      {2, 0, "cdef\n"},  // 0: to the end, line feed included
      {7, 0, ""},
      {4, 10, "ef\n"},  // never beyond the end
      {9, 2, ""},
      {0, -1, "kept"},  // negative: destination unchanged
      {-1, 2, "kept"},
  };
  for (const auto& c : cases) {
    std::string destination = "kept";
    // The text is 7 characters, line feed included. Start 4 with length 10 is cut to "ef\n", and
    // start 9 is clamped to the end, so the result is empty.
    copySubstring("abcdef\n", c.start, c.length, &destination);
    EXPECT_EQ(destination, c.expected) << c.start << "," << c.length;
  }
}

TEST(SplitIniPairTest, FieldRules) {
  struct {
    const char* name;
    std::string_view first;
    std::string_view second;
    int32_t number;
    std::string section, key, value;
  } cases[] = {
      {"plain", ";SEC;rest\n", "7;KEY;ABCD\n", 7, "SEC", "KEY", "ABCD"},
      {"adjacent ; in first line", ";;X\n", "1;KEY;V\n", 1, ";X\n", "KEY", "V"},
      {"adjacent ; in second line", ";S;\n", "1;;V\n", 1, "S", ";V\n", "V"},
      {"first line with one ;", "x;y\n", "1;K;V\n", 1, "", "K", "V"},
      {"first line without ;", "none\n", "1;K;V\n", 1, "", "K", "V"},
      {"second line begins with ;", ";S;\n", ";KEY;V\n", 0, "S", "KEY", "V"},
      {"second line with one ;", ";S;\n", "5;VALUE\n", 5, "S", "", "VALUE"},
      {"second line without ;", ";S;\n", "12ABC\n", 0, "S", "", "12ABC\n"},
      {"value holds ;", ";S;\n", "1;KEY;AB;CD\n", 1, "S", "KEY", "AB;CD"},
      {"empty value", ";S;\n", "1;KEY;\n", 1, "S", "KEY", "\n"},
      {"no line feed", ";S;\n", "1;KEY;ABCD", 1, "S", "KEY", ""},
      {"number like atoi", ";S;\n", " \t-42x;K;V\n", -42, "S", "K", "V"},
      {"number saturates", ";S;\n", "99999999999999;K;V\n", INT_MAX, "S", "K", "V"},
  };
  // Adjacent ';' give s2 - s1 - 1 = 0, which copySubstring takes as "to the end". So ";;X\n"
  // yields the section ";X\n" rather than an empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniEntry entry = splitIniPair(c.first, c.second);
    EXPECT_EQ(entry.number, c.number);
    EXPECT_EQ(entry.section, c.section);
    EXPECT_EQ(entry.key, c.key);
    EXPECT_EQ(entry.value, c.value);
  }
  // Fields of 300 characters, longer than the first line's room, are still kept whole, because
  // splitIniPair itself has no length limit.
  std::string longText(300, 'x');
  IniEntry entry = splitIniPair(";" + longText + ";\n", "1;" + longText + ";" + longText + "\n");
  EXPECT_EQ(entry.section, longText);
  EXPECT_EQ(entry.key, longText);
  EXPECT_EQ(entry.value, longText);
}

class ReadIniValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps apart the folders of test runs that happen at the same time.
    dir_ = fs::temp_directory_path() /
           ("brindlecot_ini_file_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& content) {
    std::string path = (dir_ / "Velquarin.Ini").string();
    // Binary mode writes CR LF and Ctrl-Z byte for byte, so only the reader's text mode changes
    // them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(ReadIniValueTest, Lookups) {
  // 3 + 196 = 199 characters, exactly kIniFirstLineChars. The first line's read therefore stops
  // before its line feed, and what follows becomes the next line.
  const std::string fill(196, 'x');  // ";A;" and this fill a first line's room
  struct Case {
    const char* name;
    std::string content;
    std::string key;
    int32_t number;
    std::string section, foundKey, value;
    // The defaults ask with an empty section and the number 0, as the import does. Only the
    // match-by-number and match-by-section cases change them.
    std::string requestedSection = "";
    int32_t requestedNumber = 0;
  };
  // In "comment;\n" both ';' searches give 7, so the section length is -1 and the section stays
  // empty. An empty section equals the requested one, so that pair wins.
  const std::vector<Case> cases = {
      {"match by key, CR LF", ";SEC;\r\n1;LOGIN;" + enc("scott") + "\r\n;SEC;\r\n2;PASS;" +
           enc("tiger") + "\r\n",
       "PASS", 2, "SEC", "PASS", "tiger"},
      {"first match wins", ";A;\n1;LOGIN;" + enc("first") + "\n;B;\n2;LOGIN;" + enc("second") +
           "\n",
       "LOGIN", 1, "A", "LOGIN", "first"},
      {"first line with fewer than two ; matches anything", "comment;\n5;OTHER;" + enc("x") +
           "\n;S;\n6;LOGIN;" + enc("scott") + "\n",
       "LOGIN", 5, "", "OTHER", "x"},
      {"number 0 matches", ";S;\n0;OTHER;" + enc("x") + "\n;S;\n6;LOGIN;" + enc("scott") + "\n",
       "LOGIN", 0, "S", "OTHER", "x"},
      {"second line beginning with ; has number 0", ";S;\n;OTHER;" + enc("x") + "\n", "LOGIN", 0,
       "S", "OTHER", "x"},
      {"adjacent ; make a non-empty section", ";;\n3;OTHER;" + enc("x") + "\n;S;\n4;LOGIN;" +
           enc("scott") + "\n",
       "LOGIN", 4, "S", "LOGIN", "scott"},
      {"value holding ;", ";S;\n1;LOGIN;" + enc("scott") + ";" + enc("x") +
           "\n",
       "LOGIN", 1, "S", "LOGIN", "scott"},
      {"empty value", ";S;\n1;LOGIN;\n", "LOGIN", 1, "S", "LOGIN", ""},
      {"last line without line feed", ";S;\n1;LOGIN;" + enc("scott"), "LOGIN", 1, "S", "LOGIN",
       ""},
      {"unpaired last line ignored", ";S;\n1;OTHER;" + enc("x") + "\n1;LOGIN;" + enc("s") + "\n",
       "LOGIN", 0, "", "", ""},
      {"no match", ";S;\n1;OTHER;" + enc("x") + "\n", "LOGIN", 0, "", "", ""},
      {"empty file", "", "LOGIN", 0, "", "", ""},
      {"match by number", ";S;\n4;A;" + enc("a") + "\n;S;\n5;B;" + enc("b") + "\n", "C", 5, "S",
       "B", "b", "X", 5},
      {"match by section", ";S;\n4;A;" + enc("a") + "\n;T;\n5;B;" + enc("b") + "\n", "C", 5, "T",
       "B", "b", "T", 9},
      {"Ctrl-Z ends the data", ";S;\n1;OTHER;" + enc("x") + "\n\x1A;S;\n2;LOGIN;" + enc("s") +
           "\n",
       "LOGIN", 0, "", "", ""},
      // The first line's rest is read as the pair's second line, and what
      // follows pairs up from there.
      {"long first line", ";A;" + fill + "7;X;\n;S;\n8;PASS;" + enc("p") + "\n", "PASS", 8, "S",
       "PASS", "p"},
      {"long second line", ";A;\n1;LONG;" + std::string(399 - 7, 'y') + ";B;\n2;PASS;" +
           enc("p") + "\n",
       "PASS", 2, "B", "PASS", "p"},
      // CR LF is one character: this first line just fits its room.
      {"CR LF counts once", ";S;" + fill.substr(1) + "\r\n2;LOGIN;" + enc("s") + "\r\n", "LOGIN",
       2, "S", "LOGIN", "s"},
  };
  // In "long second line", "1;LONG;" and 392 'y' fill all 399 characters of the room. ";B;\n" is
  // then read as the next first line, so the following pair has section B.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same file, so no content from an earlier case is seen.
    IniEntry entry = readIniValue(c.requestedSection, c.key, c.requestedNumber, write(c.content));
    EXPECT_EQ(entry.number, c.number);
    EXPECT_EQ(entry.section, c.section);
    EXPECT_EQ(entry.key, c.foundKey);
    EXPECT_EQ(entry.value, c.value);
  }
}

// Nothing creates this path in the fresh folder, so opening fails and every field keeps its
// default.
TEST_F(ReadIniValueTest, MissingFileGivesEmptyEntry) {
  IniEntry entry = readIniValue("", "LOGIN", 0, (dir_ / "missing.ini").string());
  EXPECT_EQ(entry.number, 0);
  EXPECT_EQ(entry.section, "");
  EXPECT_EQ(entry.key, "");
  EXPECT_EQ(entry.value, "");
}

}  // namespace
}  // namespace brindlecot
