#include "readers/csv_split.h"

#include <gtest/gtest.h>

namespace brindlecot {
namespace {

TEST(SplitCsvLineTest, FieldGrammar) {
  using Fields = std::vector<std::string>;
  const struct {
    std::string line;
    Fields fields;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {"a,b,", {"a", "b", ""}},
      {"a,,", {"a", ""}},
      {",", {""}},
      {" a ,b", {"a ", "b"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"a\" ,b", {"a", "", "b"}},
      {"\"a\",", {"a"}},
      {"", {}},
      {"   ", {}},
      {"a\tb, c\t", {"a\tb", "c\t"}},          // a tab is an ordinary character
      {"a,b\r\nc", {"a", "b"}},                 // the line ends at CR or LF
      {std::string("a,b\0,c", 6), {"a", "b"}},  // and at NUL
      {"a,b,  ", {"a", "b", ""}},              // only blanks after the last comma
      {"a\"b,c", {"a\"b", "c"}},                // quotes inside an unquoted field
      {"\"open,b", {"open,b"}},                 // an unclosed quote ends with the line
      {"\"a,\"", {"a,", ""}},                   // the last character taken was a comma
      {"T,3,4711,20180306,20180306071500,K01,100,SO=37136",
       {"T", "3", "4711", "20180306", "20180306071500", "K01", "100", "SO=37136"}},
  };
  for (const auto& c : cases) {
    Fields fields = {"stale"};
    EXPECT_TRUE(splitCsvLine(c.line, &fields));
    EXPECT_EQ(fields, c.fields) << "line [" << c.line << "]";
  }
}

}  // namespace
}  // namespace brindlecot
