// Text encoding end to end: the import's own text is Windows-1252 (source
// files, command line, log); the database holds the same characters as
// Unicode, as its own client shows them, on every backend.
#include <gtest/gtest.h>

#include <string>

#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::RunResult;

// The terminal "Tür" of client 5, licence 9, as another program enters it
// into the master data in UTF-8: reader 3 books on cost centre 3, key 1 of
// its key table has the function code "Fü€". The cost centre holds a
// character that Windows-1252 has not.
constexpr char kTuerMasterData[] =
    "insert into VQS1140TRM (TrmNam,TrmMnd,TrmLiz,TrmSta,TrmTas) values ('T\xC3\xBCr',5,9,null,50);"
    "insert into VQS401ZLS (ZlsKst,ZlsTrm,ZlsLes) values ('3','T\xC3\xBCr',3);"
    "insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values ('K\xC3\xBC" "che \xE2\x82\xAC \xC4\x80',3,5,9);"
    "insert into VQS112TTA (TtaFcd,TtaAps,TtaNum,TtaMnd,TtaDnc) values ('F\xC3\xBC\xE2\x82\xAC',1,50,5,0);";

// "Tür" as a Linux caller types it and as the product's other programs pass
// it. A Windows command line is text in the system's code page: there the
// bytes of UTF-8 are other characters, and only the second form is "Tür".
const struct {
  const char* name;
  std::string argument;
} kTerminalArguments[] = {
#ifndef _WIN32
    {"utf-8", "T\xC3\xBCr"},
#endif
    {"windows-1252", "T\xFCr"}};

// The cost centre as it comes back: Windows-1252 in the tool, '?' for the
// character it cannot hold, stored again as UTF-8.
constexpr char kKitchenStored[] = "K\xC3\xBC" "che \xE2\x82\xAC ?";

class EncodingTest : public testing::SeededTreeTest {
 protected:
  void SetUp() override {
    SeededTreeTest::SetUp();
    if (IsSkipped()) return;
    tree_->clientSql(kTuerMasterData);
  }

  // Imports `source` of `type` into an empty movement table for `terminal`.
  void importAlone(const std::string& source, const std::string& type, const std::string& terminal) {
    tree_->clientSql("delete from VQS321BEW");
    RunResult r = tree_->run({source, type, terminal});
    EXPECT_EQ(r.exitStatus, 0) << r.console;
  }
};

TEST_P(EncodingTest, DtaTextsAreStoredAsTheirCharacters) {
  // "Tür" in the terminal and ID fields and in "VonBis=", with the euro sign
  // (0x80) and a byte Windows-1252 leaves undefined (0x81).
  const std::string source = tree_->writeSource(
      "b.dta", "T\xFCr,3,T\xFCr\x80\x81,20231224,20231224073015,F01,000,SO=1,VonBis=T\xFCr \x80\x81\r\n");
  for (const auto& terminal : kTerminalArguments) {
    SCOPED_TRACE(terminal.name);
    importAlone(source, "dta", terminal.argument);
    EXPECT_EQ(tree_->clientSql("select BewTID, BewIDN, BewKst, BewRes from VQS321BEW"),
              "T\xC3\xBCr|T\xC3\xBCr\xE2\x82\xAC\xC2\x81|" + std::string(kKitchenStored) +
                  "|T\xC3\xBCr \xE2\x82\xAC\xC2\x81\n");
  }
  // The same booking again is a duplicate: the key compares characters, and
  // the log has the tool's own bytes.
  RunResult again = tree_->run({source, "dta", kTerminalArguments[0].argument});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(tree_->log().find("ID T\xFCr\x80\x81: Buchungssatz existiert bereits\r\n"
                              "ID: T\xFCr\x80\x81, Terminal: T\xFCr, "),
            std::string::npos)
      << tree_->log();
  EXPECT_EQ(tree_->clientSql("select count(*) from VQS321BEW"), "1\n");
}

TEST_P(EncodingTest, TheTerminalNameFindsMasterDataEnteredInUtf8) {
  // A 40p record of badge "€\x81" 01, key 1, reader 03.
  std::string badge = "\x80\x81" "01";
  badge.resize(13, ' ');
  const std::string source = tree_->writeSource("b.40p", badge + "241223073015" "1" "03" "0");
  for (const auto& terminal : kTerminalArguments) {
    SCOPED_TRACE(terminal.name);
    importAlone(source, "40p", terminal.argument);
    EXPECT_EQ(tree_->clientSql("select BewTID, BewIDN, BewKst, BewArt from VQS321BEW"),
              "T\xC3\xBCr|\xE2\x82\xAC\xC2\x81" "01|" + std::string(kKitchenStored) + "|F\xC3\xBC\xE2\x82\xAC\n");
  }
  RunResult again = tree_->run({source, "40p", kTerminalArguments[0].argument});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(tree_->log().find("ID: \x80\x81" "01, Terminal: T\xFCr, "), std::string::npos) << tree_->log();
}

TEST_P(EncodingTest, TheTerminalNameIsCountedInCharacters) {
  const std::string source = tree_->writeSource("b.40p", "");
  std::string name49;
  for (int i = 0; i < 49; ++i) name49 += "\xC3\xBC";  // 98 bytes of UTF-8, 49 characters
  const struct {
    std::string terminal;
    int exitStatus;
  } cases[] = {
#ifndef _WIN32
      {name49, 0},
      {name49 + "\xC3\xBC", 98},
#endif
      {std::string(49, '\xFC'), 0},
      {std::string(50, '\xFC'), 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal.size());
    RunResult r = tree_->run({source, "40p", c.terminal});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.console;
    EXPECT_EQ(r.console == "Parameterfehler(Terminalname)", c.exitStatus == 98) << r.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, EncodingTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

}  // namespace
}  // namespace brindlecot
