#include "fuzz/import_harness.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "BrindlecotSQL/booking_store.h"
#include "BrindlecotSQL/kantine.h"
#include "SQLHlp/db_session.h"
#include "SQLHlp/session.h"
#include "readers/booking_reports.h"
#include "readers/reader.h"
#include "run/content_check.h"
#include "base/input_file.h"
#include "run/run_log.h"
#include "run/run_output.h"
#include "tools/admin.h"

namespace brindlecot::fuzz {
namespace {

// Master data of kTerminal (client 1, licence 1, key table 1) beside two
// terminals whose entries it must never see (status 4; another client),
// entered as another program would: texts in UTF-8 (char() gives a code
// point's character).
constexpr char kMasterData[] = R"sql(
insert into VQS1140TRM (TrmNam,TrmMnd,TrmLiz,TrmSta,TrmTas) values
  ('BDE6251',1,1,null,1), ('BDE6252',1,1,4,1), ('T' || char(252) || 'r',2,1,null,2);
-- Keys 0 to 16; key 2 is the default key. Key 5 has no function code, key 7
-- is there twice, key 12's code is longer than a booking type, key 16's is
-- not ASCII.
insert into VQS112TTA (TtaFcd,TtaAps,TtaNum,TtaMnd,TtaDnc) values
  ('KOM',0,1,1,0), ('GEH',1,1,1,0), ('DGA',2,1,1,3), ('PAU',3,1,1,0), ('ARZ',4,1,1,0),
  (null,5,1,1,0), ('SEM',6,1,1,0), ('UR1',7,1,1,0), ('UR2',7,1,1,0), ('K01',8,1,1,0),
  ('K02',9,1,1,0), ('K03',10,1,1,0), ('S11',11,1,1,0), ('LANGCODE',12,1,1,0),
  ('X13',13,1,1,0), ('X14',14,1,1,0), ('X15',15,1,1,0), (char(196, 214, 220),16,1,1,0),
  ('ZZZ',0,2,2,3);
-- Cost centres: plain ones, a text longer than the column, NULL, non-ASCII
-- texts (the euro sign, and a character that Windows-1252 cannot hold), a
-- number that is there twice, and the ends of the int range.
insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values
  ('Verwaltung',1,1,1), ('Produktion',2,1,1), ('Lager',3,1,1), ('Kantine',4,1,1),
  ('Versand',12,1,1),
  ('Kostenstelle mit einem Namen ' || char(252) || 'ber drei' || char(223) || 'ig Zeichen',20,1,1),
  (null,21,1,1), ('B' || char(252) || 'ro S' || char(252) || 'd',22,1,1),
  ('Kasse ' || char(8364),23,1,1), (char(937) || 'mega',24,1,1),
  ('Doppelt A',25,1,1), ('Doppelt B',25,1,1), ('Fremd',26,2,1),
  ('Null',0,1,1), ('Negativ',-5,1,1), ('Gro' || char(223),2147483647,1,1),
  ('Klein',-2147483648,1,1);
-- Readers of the terminal: numbers that exist, one that does not, NULL,
-- texts that are no number, a number beyond int, and a reader there twice.
insert into VQS401ZLS (ZlsKst,ZlsTrm,ZlsLes) values
  ('1','BDE6251',1), ('2','BDE6251',2), ('3','BDE6251',3), ('4','BDE6251',4),
  ('12','BDE6251',5), ('20','BDE6251',6), ('21','BDE6251',7), ('22','BDE6251',8),
  ('23','BDE6251',9), ('24','BDE6251',10), ('25','BDE6251',11), ('999','BDE6251',12),
  (null,'BDE6251',13), ('abc','BDE6251',14), (' 7x','BDE6251',15),
  ('99999999999999999999','BDE6251',16), ('-5','BDE6251',17), ('','BDE6251',18),
  ('1','BDE6251',19), ('2','BDE6251',19), ('26','BDE6251',20), ('0','BDE6251',32);
)sql";

// Record lengths of the fixed-length formats; a dta record is a line.
struct RecordSize {
  std::string_view typeCode;
  std::size_t length;
};
constexpr RecordSize kRecordSizes[] = {{"40P", 29}, {"50P", 32}, {"62P", 33}};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "import harness: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void require(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

// Results that bad data cannot explain: the tool let a value through that
// its column cannot hold, wrote a statement the schema refuses, lost its
// transaction, or met a failure that has no code of its own.
bool isToolFault(int result) {
  switch (result) {
    case Status::kCheckViolated:
    case Status::kValueTooLarge:
    case Status::kValueTooPrecise:
    case Status::kInvalidNumber:
    case Status::kTableMissing:
    case Status::kColumnMissing:
    case Status::kTransactionLost:
      return true;
    default:
      return result <= -20000 && result >= -20999;
  }
}

// The rows of the movement table as the session sees them.
std::size_t storedRows(Session& session) {
  std::unique_ptr<Statement> count;
  Status status = session.prepare("select count(*) from VQSYSTEM.VQS321BEW", &count);
  require(status.ok(), "cannot prepare the row count");
  std::optional<std::string> value;
  status = count->selectOne({}, &value);
  require(status.ok() && value.has_value(), "cannot count the stored rows");
  return static_cast<std::size_t>(std::strtoull(value->c_str(), nullptr, 10));
}

}  // namespace

ImportHarness::ImportHarness(std::string_view typeCode) : type_(findSourceType(typeCode)) {
  require(type_ != nullptr, "unknown source type " + std::string(typeCode));
  std::string pattern =
      (std::filesystem::temp_directory_path() / "brindlecot-fuzz-XXXXXX").string();
  require(mkdtemp(pattern.data()) != nullptr, "cannot create a temporary directory");
  dir_ = pattern;
  databasePath_ = dir_ + "/fuzz.db";
  sourcePath_ = dir_ + "/source";

  std::string error;
  require(createEmbeddedDatabase(databasePath_, &error), "cannot create the database: " + error);
  require(sqlite3_open(databasePath_.c_str(), &keeper_) == SQLITE_OK, "cannot open the database");
  char* message = nullptr;
  if (sqlite3_exec(keeper_, kMasterData, nullptr, nullptr, &message) != SQLITE_OK) {
    fail(std::string("cannot write the master data: ") + (message != nullptr ? message : "?"));
  }
  console_ = std::fopen("/dev/null", "wb");
  require(console_ != nullptr, "cannot open /dev/null");
}

ImportHarness::~ImportHarness() {
  if (console_ != nullptr) std::fclose(console_);
  sqlite3_close_v2(keeper_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ImportHarness::writeSource(std::string_view bytes) {
  std::FILE* file = std::fopen(sourcePath_.c_str(), "wb");
  require(file != nullptr, "cannot write the source file");
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  require(std::fclose(file) == 0 && written, "cannot write the source file");
}

std::size_t ImportHarness::maxRows(std::string_view bytes) const {
  for (const RecordSize& size : kRecordSizes) {
    if (size.typeCode == type_->code) return bytes.size() / size.length;
  }
  // Lines: an LF, a CR LF and a CR on its own end one each; CRs and an LF
  // right after a CR belong to its line end. The last line may lack its end.
  std::size_t lineEnds = 0;
  char previous = '\n';
  for (char c : bytes) {
    if ((c == '\n' || c == '\r') && previous != '\r') ++lineEnds;
    previous = c;
  }
  return lineEnds + (bytes.empty() || previous == '\n' || previous == '\r' ? 0 : 1);
}

void ImportHarness::importOnce(std::string_view bytes) {
  writeSource(bytes);
  std::unique_ptr<InputFile> file = InputFile::Open(sourcePath_, type_->mode);
  require(file != nullptr, "cannot open the source file");
  if (checkinhalt(*file) == kBlanksOnly) return;

  std::unique_ptr<Session> session;
  Status connected = connectSession("", "", "sqlite:" + databasePath_, kSchemaName, &session);
  require(connected.ok(), "cannot connect: " + std::to_string(connected.sqlcode()));
  RunLog log;  // never enabled: writes nothing
  RunOutput output(&log, console_);
  output.setDebugMode(true);
  std::unique_ptr<BookingStore> store = BookingStore::Open(*session);
  EmptyCanteenStore canteen;
  BookingReports reports(*store, output);
  ReaderContext context{*store, canteen, reports, kTerminal};

  const int result = type_->read(*file, context);
  require(reports.allWritten(), "a report still waits after the reader");
  require(!isToolFault(result), "the reader ended with " + std::to_string(result));
  const std::size_t rows = storedRows(*session);
  require(rows <= maxRows(bytes), std::to_string(rows) + " rows stored from " +
                                      std::to_string(maxRows(bytes)) + " records");
  // The session goes without a commit: nothing of this input stays.
}

}  // namespace brindlecot::fuzz
