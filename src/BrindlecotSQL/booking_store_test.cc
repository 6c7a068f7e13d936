// The master-data lookups and the canteen hand-off, in this process, on
// every backend.
#include "BrindlecotSQL/booking_store.h"

#include <gtest/gtest.h>

#include "BrindlecotSQL/kantine.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::TestBackend;

class BookingStoreTest : public testing::SeededTreeTest {
 protected:
  void SetUp() override {
    SeededTreeTest::SetUp();
    if (IsSkipped()) return;
    tree_->db().exec(
        // T30 holds master-data texts of 30 and more characters, a key with a
        // NULL function code and two default keys; T40 a default key whose
        // key number is NULL.
        "insert into VQS1140TRM (TrmNam,TrmMnd,TrmLiz,TrmSta,TrmTas) values ('T30',3,7,null,30),('T40',4,7,null,40);"
        "insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values "
        "('123456789012345678901234567890',30,3,7),('123456789012345678901234567890ABCDE',31,3,7),(null,32,3,7),"
        "('A:B',33,3,7),('TWICE-1',34,3,7),('TWICE-2',34,3,7),('NEG',-5,3,7);"
        "insert into VQS401ZLS (ZlsKst,ZlsTrm,ZlsLes) values ('123456789012345678901234567890XYZ','T30',1);"
        "insert into VQS112TTA (TtaFcd,TtaAps,TtaNum,TtaMnd,TtaDnc) values "
        "('K',1,30,3,3),('ABCD',2,30,3,3),(null,3,30,3,0),('X',null,40,4,3);"
        // T50's cost centres: numbers at the ends of int.
        "insert into VQS1140TRM (TrmNam,TrmMnd,TrmLiz,TrmSta,TrmTas) values ('T50',5,7,null,50);"
        "insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values "
        "('SEVEN',7,5,7),('MAX',2147483647,5,7),('MIN',-2147483648,5,7),('ZERO',0,5,7);");
    if (GetParam() == TestBackend::kSqlite) {
      // What only the embedded database's column keeps: no whole number, or
      // one beyond int.
      tree_->db().exec("insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values "
                       "('HALF',12.5,5,7),('TEXT','999x',5,7),('BIG',5000000000,5,7),('LEAD',' 0013x',5,7);");
    }
    ASSERT_TRUE(tree_->openSession(&session_).ok());
    store_ = BookingStore::Open(*session_);
  }
  std::unique_ptr<Session> session_;
  std::unique_ptr<BookingStore> store_;
};

TEST_P(BookingStoreTest, GetKidKstAndGetZlsKst) {
  const struct {
    bool kid;  // getKidKst, else getZlsKst
    std::string terminal;
    int number;
    int code;
    std::string text;
  } cases[] = {
      {true, "T01", 12, 0, "KST-0012"},
      {true, "T02", 12, 0, "OTHER-12"},  // the terminal's client and licence decide
      {true, "T01", 41, Status::kNoRow, ""},
      {true, "T99", 12, Status::kNoRow, ""},
      {true, "T30", 30, 0, "123456789012345678901234567890"},
      {true, "T30", 31, 0, "123456789012345678901234567890"},  // cut to 30
      {true, "T30", 32, 0, ""},                                // NULL
      {true, "T04", 12, 0, "KST-0012"},                        // status does not matter here
      {true, "T30", 33, 0, "A:B"},
      {true, "T30", 34, Status::kTooManyRows, ""},
      {true, "T30", -5, 0, "NEG"},
      {true, "T30", 12, Status::kNoRow, ""},
      {false, "T01", 3, 0, "3"},
      {false, "T01", 31, 0, ""},  // NULL
      {false, "T01", 33, Status::kNoRow, ""},
      {false, "T30", 1, 0, "123456789012345678901234567890"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal + " " + std::to_string(c.number));
    for (int again = 0; again < 2; ++again) {  // the second answer may come from memory
      std::string text = "stale";
      Status status = c.kid ? store_->getKidKst(c.number, &text, c.terminal)
                            : store_->getZlsKst(c.terminal, c.number, &text);
      EXPECT_EQ(status.sqlcode(), c.code);
      EXPECT_EQ(text, c.text);
    }
  }
}

// A cost-centre number matches as "KidNum = <number>" matches on the server:
// the embedded database keeps what its column cannot make a whole number of
// (12.5, '999x', a number beyond int) and such a row answers for no number.
// Both backends find the same row as the database's own comparison.
TEST_P(BookingStoreTest, GetKidKstMatchesWholeNumbersOnly) {
  const struct {
    int number;
    const char* text;  // null: no row
  } cases[] = {
      {7, "SEVEN"}, {2147483647, "MAX"}, {-2147483648, "MIN"}, {0, "ZERO"},
      {12, nullptr}, {999, nullptr}, {13, nullptr}, {8, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    std::string text = "stale";
    EXPECT_EQ(store_->getKidKst(c.number, &text, "T50").sqlcode(), c.text != nullptr ? 0 : Status::kNoRow);
    EXPECT_EQ(text, c.text != nullptr ? c.text : "");
    const std::vector<testing::Row> own = tree_->db().query(
        "select KidKst from VQS120KID, VQS1140TRM where TrmNam = 'T50' and KidNum = " + std::to_string(c.number) +
        " and KidMnd = TrmMnd and KidLiz = TrmLiz");
    EXPECT_EQ(own.size(), c.text != nullptr ? 1u : 0u) << "the database's own comparison agrees";
  }
}

TEST_P(BookingStoreTest, GetTtaAps) {
  const struct {
    std::string terminal;
    int code;
    int key;
  } cases[] = {
      {"T01", 0, 2},
      {"T04", Status::kNoRow, 99},  // terminal status 4
      {"T08", Status::kNoRow, 99},  // terminal status 8
      {"T02", Status::kNoRow, 99},  // status 0 is active, but key table 20 is empty
      {"T30", Status::kTooManyRows, 99},
      {"T40", 0, 99},  // NULL
  };
  for (const auto& c : cases) {
    int key = -5;
    EXPECT_EQ(store_->getTtaAps(c.terminal, &key).sqlcode(), c.code) << c.terminal;
    EXPECT_EQ(key, c.key) << c.terminal;
  }
}

TEST_P(BookingStoreTest, GetTtaFcdWritesAtMostThreePositionsOfBewArt) {
  const struct {
    std::string terminal;
    int key;
    int code;
    std::string art;
  } cases[] = {
      {"T01", 1, 0, "F01"},
      {"T01", 16, 0, "F16"},
      {"T01", 17, Status::kNoRow, ""},
      {"T04", 1, Status::kNoRow, ""},
      {"T30", 1, 0, "K"},
      {"T30", 2, 0, "ABC"},
      {"T30", 3, 0, ""},  // NULL
  };
  for (const auto& c : cases) {
    Buchungssatz row;
    ASSERT_TRUE(row.BewTID.assign(c.terminal));
    ASSERT_TRUE(row.BewArt.assign("XYZ"));
    ASSERT_TRUE(row.BewIDN.assign("4711"));
    EXPECT_EQ(store_->getTtaFcd(row, c.key).sqlcode(), c.code) << c.terminal << c.key;
    EXPECT_EQ(row.BewArt.view(), c.art) << c.terminal << c.key;
    EXPECT_EQ(row.BewIDN.view(), "4711");
  }
}

TEST_P(BookingStoreTest, InsertBewegungStoresEveryColumnAndFindsDuplicates) {
  Buchungssatz row;
  ASSERT_TRUE(row.BewTID.assign("T01") && row.BewLID.assign("03") && row.BewIDN.assign("4711") &&
              row.BewSto.assign("0") && row.BewDtm.assign("20231224000000") &&
              row.BewUhr.assign("20231224073015") && row.BewLfn.assign("1") &&
              row.BewArt.assign("F01") && row.BewSrc.assign("40p"));
  Buchungssatz noTerminal = row;
  noTerminal.BewTID.clear();
  // One batch: the second of each pair meets the key of the first.
  for (const Buchungssatz* booking : {&row, &row, &noTerminal, &noTerminal}) store_->insertBewegung(*booking);
  store_->submit();
  std::vector<Status> outcomes;
  store_->collect(&outcomes);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].sqlcode(), 0);
  EXPECT_EQ(outcomes[1].sqlcode(), Status::kUniqueViolated);
  EXPECT_EQ(outcomes[2].sqlcode(), 0);
  EXPECT_EQ(outcomes[3].sqlcode(), Status::kUniqueViolated) << "a booking without terminal is still one booking";
  ASSERT_TRUE(session_->commit().ok());
  std::vector<testing::Row> rows = tree_->bookings();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (testing::Row{std::nullopt, "T01", "03", "4711", "0", std::nullopt,
                                   "2023-12-24 00:00:00", "2023-12-24 07:30:15", "1", "F01",
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, "0", std::nullopt, "40p", std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(Backends, BookingStoreTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

// A canteen store that keeps what it is given and answers with `code`.
class RecordingCanteen : public CanteenStore {
 public:
  explicit RecordingCanteen(long code) : code_(code) {}
  long storeKantine(const KantinenEintrag& e) override {
    values = {std::string(e.ausweis), std::string(e.datum), std::string(e.uhrzeit), std::string(e.stelle),
              std::string(e.kennung), std::string(e.art), std::string(e.bon)};
    return code_;
  }
  std::vector<std::string> values;

 private:
  long code_;
};

Buchungssatz canteenRow(std::string_view source, std::string_view id, std::string_view era,
                        std::string_view ber, std::string_view art) {
  Buchungssatz row;
  EXPECT_TRUE(row.BewSrc.assign(source) && row.BewIDN.assign(id) && row.BewEra.assign(era) &&
              row.BewBer.assign(ber) && row.BewArt.assign(art) && row.BewDtm.assign("20231224000000") &&
              row.BewUhr.assign("20231224113042"));
  return row;
}

TEST(KantineTest, TheStoreReceivesTheSevenValues) {
  const struct {
    Buchungssatz row;
    std::vector<std::string> values;
  } cases[] = {
      {canteenRow("dta", "4711", "100", "", "K02"), {"4711", "20231224", "1130", "01", "_K", "K02", "0001"}},
      {canteenRow("dta", "123456789012", "10", "", "K01"), {"12345678", "20231224", "1130", "01", "_K", "K01", "0000"}},
      {canteenRow("dta", "4711", "", "1", "K03"), {"4711", "20231224", "1130", "01", "_K", "K03", "0000"}},
      {canteenRow("40p", "4711", "100", "1", ""), {"4711", "20231224", "1130", "01", "_K", "K01", "0001"}},
      {canteenRow("40p", "4711", "", "0", "F07"), {"4711", "20231224", "1130", "01", "_K", "K01", "0000"}},
  };
  for (const auto& c : cases) {
    RecordingCanteen store(-1017);
    KantinenEintrag entry;
    EXPECT_EQ(insertKantine(c.row, store, &entry), -1017) << "the store's code";
    EXPECT_EQ(store.values, c.values);
  }
}

}  // namespace
}  // namespace brindlecot
