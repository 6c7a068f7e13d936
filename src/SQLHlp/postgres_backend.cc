#include "SQLHlp/postgres_backend.h"

#include <map>
#include <unordered_map>
#include <algorithm>
#include <chrono>
#include <thread>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include "SQLHlp/session.h"

namespace brindlecot {
namespace {

// Oracle error numbers for what the server reports, beyond status.h.
constexpr int kDeadlock = -60;
constexpr int kCancelled = -1013;
constexpr int kInsufficientPrivileges = -1031;
constexpr int kStartingOrStopping = -1033;
constexpr int kValueTooPrecise = -1438;
constexpr int kInvalidNumber = -1722;
constexpr int kCheckViolated = -2290;
constexpr int kParentKeyMissing = -2291;
constexpr int kCannotSerialize = -8177;
constexpr int kConnectTimeout = -12170;
constexpr int kNoFreeConnection = -12516;
constexpr int kHostUnreachable = -12543;

struct SqlStateCode {
  std::string_view sqlstate;
  int code;
};

// Exact SQLSTATEs first; an entry of two characters stands for its class.
constexpr SqlStateCode kSqlStateCodes[] = {
    {"23505", Status::kUniqueViolated},
    {"42P01", Status::kTableMissing},
    {"42703", Status::kColumnMissing},
    {"23502", Status::kNullIntoNotNull},
    {"22001", Status::kValueTooLarge},
    {"3F000", Status::kSchemaMissing},
    {"23503", kParentKeyMissing},
    {"23514", kCheckViolated},
    {"28P01", Status::kLoginDenied},
    {"28000", Status::kLoginDenied},
    {"3D000", Status::kUnknownDatabase},
    {"42501", kInsufficientPrivileges},
    {"22P02", kInvalidNumber},
    {"22003", kValueTooPrecise},
    {"22021", kPgBadCharacter},
    {"22P05", kPgBadCharacter},
    {"40P01", kDeadlock},
    {"40001", kCannotSerialize},
    {"55P03", Status::kResourceBusy},
    {"53100", Status::kOutOfSpace},
    {"57014", kCancelled},
    {"57P01", kPgConnectionLost},
    {"57P02", kPgConnectionLost},
    {"57P03", kStartingOrStopping},
    {"08", kPgConnectionLost},
};

struct ConnectMessageCode {
  std::string_view fragment;
  std::string_view alsoFragment;  // "" or a second text the message must hold
  int code;
};

// libpq's messages of a refused connect, checked in this order.
constexpr ConnectMessageCode kConnectCodes[] = {
    {"authentication failed", "", Status::kLoginDenied},
    {"no password supplied", "", Status::kLoginDenied},
    {"no pg_hba.conf entry", "", Status::kLoginDenied},
    {"role \"", "does not exist", Status::kLoginDenied},
    {"database \"", "does not exist", Status::kUnknownDatabase},
    {"could not translate host name", "", Status::kUnknownDatabase},
    {"definition of service", "not found", Status::kUnknownDatabase},
    {"service file", "not found", Status::kUnknownDatabase},
    {"Connection refused", "", Status::kNoListener},
    {"No such file or directory", "", Status::kNoListener},
    {"timeout expired", "", kConnectTimeout},
    {"No route to host", "", kHostUnreachable},
    {"Network is unreachable", "", kHostUnreachable},
    {"too many clients", "", kNoFreeConnection},
    {"connection slots are reserved", "", kNoFreeConnection},
    {"the database system is", "", kStartingOrStopping},
};

// Type OIDs, fixed by the server's catalogue.
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kVarcharOid = 1043;
constexpr int kVarHeaderSize = 4;  // typmod of varchar(n) and char(n): n + 4

constexpr char kPrepareSavepoint[] = "savepoint brindlecot_prepare";
constexpr char kPrepareSaved[] = "release savepoint brindlecot_prepare";
constexpr char kPrepareUndone[] =
    "rollback to savepoint brindlecot_prepare; release savepoint brindlecot_prepare";

constexpr char kSetSchemaSql[] =
    "select pg_catalog.set_config('search_path', pg_catalog.quote_ident(nspname), false) "
    "from pg_catalog.pg_namespace where nspname = $1";

constexpr char kColumnsSql[] =
    "select attname, attnotnull, atttypid, atttypmod from pg_catalog.pg_attribute "
    "where attrelid = pg_catalog.to_regclass($1) and attnum > 0 and not attisdropped";

// The columns of a table's unique key on plain columns (the primary key
// first), one name a row in key order.
constexpr char kUniqueKeySql[] =
    "select a.attname from (select i.indrelid, i.indkey from pg_catalog.pg_index i "
    "where i.indrelid = pg_catalog.to_regclass($1) and i.indisunique and i.indpred is null "
    "and i.indexprs is null order by i.indisprimary desc, i.indexrelid limit 1) k "
    "cross join lateral unnest(k.indkey::int2[]) with ordinality c(attnum, position), "
    "pg_catalog.pg_attribute a where a.attrelid = k.indrelid and a.attnum = c.attnum "
    "order by c.position";

struct PgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

std::string trimmedMessage(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool validPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// What the server would refuse in one parameter, learnt when the statement
// is prepared.
struct ParamRule {
  bool notNull = false;
  int maxChars = -1;     // a varchar(n) or char(n) column: n
  int integerBytes = 0;  // an integer of 2, 4 or 8 bytes
  // The array type that carries the column's values into a batch insert;
  // empty when the column's type is not one that reads back as it was sent.
  std::string_view arrayType;
};

std::string_view batchArrayTypeOf(Oid type) {
  switch (type) {
    case 1043: return "varchar[]";
    case 25: return "text[]";
    case 1114: return "timestamp[]";
    case 21: return "int2[]";
    case 23: return "int4[]";
    case 20: return "int8[]";
  }
  return {};
}

// One element of an array literal: NULL, or the text in double quotes.
void appendArrayElement(const std::optional<std::string>& value, std::string* literal) {
  if (!value) {
    literal->append("NULL");
    return;
  }
  literal->push_back('"');
  for (char c : *value) {
    if (c == '"' || c == '\\') literal->push_back('\\');
    literal->push_back(c);
  }
  literal->push_back('"');
}

// Appends one value of a row's key, NULL told apart from every text.
void appendKeyPart(const char* value, std::size_t length, std::string* key) {
  if (value == nullptr) {
    key->push_back('N');
    return;
  }
  key->push_back('V');
  key->append(std::to_string(length)).push_back(':');
  key->append(value, length);
}

int integerBytesOf(Oid type) {
  switch (type) {
    case kInt2Oid: return 2;
    case kInt4Oid: return 4;
    case kInt8Oid: return 8;
  }
  return 0;
}

bool fitsInteger(long long value, int bytes) {
  if (bytes == 2) return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
  if (bytes == 4) return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  return true;
}

// An integer text as the server reads it: blanks around, an optional sign,
// digits. nullopt with `tooLarge` false when it is no number.
std::optional<long long> parseInteger(std::string_view text, bool* tooLarge) {
  *tooLarge = false;
  text = trimBlanks(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    *tooLarge = true;
    return std::nullopt;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// A byte that the session cannot send as a character: NUL always (a text
// parameter ends there), and the five bytes that Windows-1252 leaves
// undefined when the server converts into its own encoding.
bool hasBadByte(std::string_view text, bool converting) {
  for (char c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0x00:
        return true;
      case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:
        if (converting) return true;
        break;
    }
  }
  return false;
}

Status checkValue(const ParamRule& rule, const BindValue& value, bool converting) {
  switch (value.kind) {
    case BindValue::Kind::kNull:
      if (rule.notNull) return Status(Status::kNullIntoNotNull, "NULL into a NOT NULL column");
      return Status::OK();
    case BindValue::Kind::kInteger:
      if (!fitsInteger(value.integer, rule.integerBytes)) {
        return Status(kValueTooPrecise, "integer out of range");
      }
      if (rule.maxChars >= 0 && std::to_string(value.integer).size() > static_cast<std::size_t>(rule.maxChars)) {
        return Status(Status::kValueTooLarge, "value too large for column");
      }
      return Status::OK();
    case BindValue::Kind::kText:
      break;
  }
  if (hasBadByte(value.text, converting)) {
    return Status(kPgBadCharacter, "a byte without a character in the session's encoding");
  }
  if (rule.maxChars >= 0 && value.text.size() > static_cast<std::size_t>(rule.maxChars)) {
    return Status(Status::kValueTooLarge, "value too large for column (maximum " +
                                              std::to_string(rule.maxChars) + ")");
  }
  if (rule.integerBytes > 0) {
    bool tooLarge = false;
    std::optional<long long> number = parseInteger(value.text, &tooLarge);
    if (!number && !tooLarge) return Status(kInvalidNumber, "invalid number");
    if (!number || !fitsInteger(*number, rule.integerBytes)) {
      return Status(kValueTooPrecise, "integer out of range");
    }
  }
  return Status::OK();
}

// The target of an insert "insert into T (c1,...) values ($1,...)": the
// table as written and, per column, the 0-based parameter that fills it
// (-1 when the value is no plain parameter).
struct InsertTarget {
  std::string table;
  std::vector<std::pair<std::string, int>> columns;  // name as the catalogue spells it
};

class SqlScanner {
 public:
  explicit SqlScanner(std::string_view sql) : sql_(sql) {}

  bool keyword(std::string_view word) {
    skipBlanks();
    if (sql_.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (asciiLower(sql_[i]) != word[i]) return false;
    }
    if (sql_.size() > word.size() && !isBlank(sql_[word.size()]) && sql_[word.size()] != '(') {
      return false;
    }
    sql_.remove_prefix(word.size());
    return true;
  }

  bool symbol(char c) {
    skipBlanks();
    if (sql_.empty() || sql_.front() != c) return false;
    sql_.remove_prefix(1);
    return true;
  }

  // A name up to a blank or '(' as written (a table name, schema included).
  std::string_view rawName() {
    skipBlanks();
    std::size_t end = 0;
    while (end < sql_.size() && !isBlank(sql_[end]) && sql_[end] != '(') ++end;
    std::string_view name = sql_.substr(0, end);
    sql_.remove_prefix(end);
    return name;
  }

  // One element of a parenthesised list, up to the ',' or ')' that ends it
  // outside nested parentheses and quotes; the end is left in place.
  std::string_view listItem() {
    skipBlanks();
    int depth = 0;
    char quote = 0;
    std::size_t end = 0;
    for (; end < sql_.size(); ++end) {
      char c = sql_[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' || c == ',') {
        if (depth == 0) break;
        if (c == ')') --depth;
      }
    }
    std::string_view item = trimBlanks(sql_.substr(0, end));
    sql_.remove_prefix(end);
    return item;
  }

 private:
  void skipBlanks() {
    while (!sql_.empty() && isBlank(sql_.front())) sql_.remove_prefix(1);
  }

  std::string_view sql_;
};

// A column name as the catalogue spells it: quoted as written, else folded.
std::string catalogueName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      out += name[i];
      if (name[i] == '"') ++i;
    }
    return out;
  }
  std::string out(name);
  for (char& c : out) c = asciiLower(c);
  return out;
}

int plainParameter(std::string_view item) {
  if (item.size() < 2 || item.front() != '$') return -1;
  int number = 0;
  auto [end, ec] = std::from_chars(item.data() + 1, item.data() + item.size(), number);
  if (ec != std::errc() || end != item.data() + item.size() || number < 1) return -1;
  return number - 1;
}

bool parseInsert(std::string_view sql, InsertTarget* target) {
  SqlScanner scan(sql);
  if (!scan.keyword("insert") || !scan.keyword("into")) return false;
  target->table = std::string(scan.rawName());
  if (target->table.empty() || !scan.symbol('(')) return false;
  std::vector<std::string> names;
  do {
    std::string_view name = scan.listItem();
    if (name.empty()) return false;
    names.push_back(catalogueName(name));
  } while (scan.symbol(','));
  if (!scan.symbol(')') || !scan.keyword("values") || !scan.symbol('(')) return false;
  std::vector<int> params;
  do {
    params.push_back(plainParameter(scan.listItem()));
  } while (scan.symbol(','));
  if (!scan.symbol(')') || params.size() != names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) target->columns.emplace_back(names[i], params[i]);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The executions that changed rows in the run's transaction, in order, in a
// temporary file (memory stays flat whatever the run's size). Each record:
// statement number, value count, then per value its length (kNullLength for
// NULL) and bytes.
class ExecutionSpool {
 public:
  using Replay = std::function<Status(std::size_t, const std::vector<const char*>&)>;

  void clear() {
    file_.reset();
    records_ = 0;
    failed_ = false;
  }

  void append(std::size_t statement, std::span<const char* const> values) {
    if (failed_) return;
    if (!file_) {
      file_.reset(std::tmpfile());
      if (!file_) {
        failed_ = true;
        return;
      }
    }
    bool ok = putWord(statement) && putWord(values.size());
    for (const char* value : values) {
      if (!ok) break;
      if (value == nullptr) {
        ok = putWord(kNullLength);
        continue;
      }
      std::size_t length = std::strlen(value);
      ok = length < kNullLength && putWord(length) &&
           std::fwrite(value, 1, length, file_.get()) == length;
    }
    if (ok) {
      ++records_;
    } else {
      failed_ = true;
    }
  }

  // Hands every execution, in order, to `replay`; stops at the first that fails.
  Status replay(const Replay& replay) {
    if (failed_) return Status(kPgOtherFailure, "the spool file could not be written");
    if (records_ == 0) return Status::OK();
    std::FILE* file = file_.get();
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
      failed_ = true;
      return Status(kPgOtherFailure, "the spool file cannot be read");
    }
    Status status;
    for (std::size_t record = 0; record < records_ && status.ok(); ++record) {
      uint32_t statement = 0;
      uint32_t count = 0;
      if (!getWord(&statement) || !getWord(&count)) return readFailure();
      texts_.resize(count);
      values_.assign(count, nullptr);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!getWord(&length)) return readFailure();
        if (length == kNullLength) continue;
        texts_[i].resize(length);
        if (std::fread(texts_[i].data(), 1, length, file) != length) return readFailure();
        values_[i] = texts_[i].c_str();
      }
      status = replay(statement, values_);
    }
    if (std::fseek(file, 0, SEEK_END) != 0) failed_ = true;
    return status;
  }

 private:
  static constexpr uint32_t kNullLength = 0xFFFFFFFF;

  bool putWord(std::size_t value) {
    if (value > kNullLength) return false;
    uint32_t word = static_cast<uint32_t>(value);
    return std::fwrite(&word, sizeof word, 1, file_.get()) == 1;
  }
  bool getWord(uint32_t* word) { return std::fread(word, sizeof *word, 1, file_.get()) == 1; }
  Status readFailure() {
    failed_ = true;
    return Status(kPgOtherFailure, "the spool file cannot be read");
  }

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::size_t records_ = 0;
  bool failed_ = false;
  std::vector<std::string> texts_;
  std::vector<const char*> values_;
};

class PostgresBackend;

class PostgresStatement : public BackendStatement {
 public:
  PostgresStatement(PostgresBackend* backend, std::size_t number, std::vector<ParamRule> rules,
                    std::optional<std::size_t> batch)
      : backend_(backend), number_(number), batch_(batch), rules_(std::move(rules)) {
    texts_.resize(rules_.size());
    values_.resize(rules_.size());
  }

  Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) override;
  void queue(std::span<const BindValue> params, const QueuedDone& done) override;

 private:
  // Checks `params` against what the server would refuse and writes them
  // into values_ as libpq sends them.
  Status convert(std::span<const BindValue> params);

  PostgresBackend* backend_;
  std::size_t number_;
  std::optional<std::size_t> batch_;  // the batch form of an insert
  std::vector<ParamRule> rules_;
  std::vector<std::string> texts_;    // the values as libpq sends them
  std::vector<const char*> values_;   // into texts_, null for NULL
};

class PostgresBackend : public Backend {
 public:
  explicit PostgresBackend(PgConnection conn) : conn_(std::move(conn)) {
    dialect_.placeholder = SqlDialect::Placeholder::kDollar;
    dialect_.schemaPrefix = "vqsystem.";
    PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
    const char* encoding = PQparameterStatus(conn_.get(), "server_encoding");
    std::string_view serverEncoding = encoding != nullptr ? encoding : "";
    converting_ = serverEncoding != "WIN1252" && serverEncoding != "SQL_ASCII";
  }

  const SqlDialect& dialect() const override { return dialect_; }

  Status setSchema(std::string_view schema) override {
    drain();
    std::string name(schema);
    for (char& c : name) c = asciiLower(c);
    const char* values[] = {name.c_str()};
    PgResult result(PQexecParams(conn_.get(), kSetSchemaSql, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return resultStatus(result.get());
    if (PQntuples(result.get()) == 0) {
      return Status(Status::kSchemaMissing, "schema " + name + " does not exist");
    }
    return Status::OK();
  }

  Status begin() override {
    drain();
    spool_.clear();
    Status status = simple("begin");
    inTransaction_ = status.ok();
    return status;
  }

  Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) override {
    drain();
    const bool guarded = transactionOpen();
    if (guarded) {
      Status saved = simple(kPrepareSavepoint);
      if (!saved.ok()) return contain(std::move(saved));
    }
    // A name is never used twice: a prepared statement outlives the
    // savepoint that a later step of its preparation may roll back.
    std::string name = "s" + std::to_string(++preparedNames_);
    std::vector<ParamRule> rules;
    std::optional<std::size_t> batch;
    Status status = prepareInside(name, sql, &rules, &batch);
    if (guarded) {
      Status closed = simple(status.ok() ? kPrepareSaved : kPrepareUndone);
      if (!closed.ok()) return contain(std::move(closed));
    }
    if (!status.ok()) return status;
    prepared_.push_back(std::move(name));
    *out = std::make_unique<PostgresStatement>(this, prepared_.size() - 1, std::move(rules), batch);
    return status;
  }

  Status flush() override {
    drain();
    return transactionOpen() ? Status::OK() : Status(Session::kTransactionLost);
  }

  Status commit() override {
    drain();
    if (!transactionOpen()) return Status(Session::kTransactionLost);
    inTransaction_ = false;
    PgResult result(PQexec(conn_.get(), "commit"));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return resultStatus(result.get());
    if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0) {
      return Status(Session::kTransactionLost, "the server rolled the transaction back");
    }
    return Status::OK();
  }

  bool transactionOpen() const override {
    if (!inTransaction_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
    PGTransactionStatusType state = PQtransactionStatus(conn_.get());
    return state == PQTRANS_INTRANS || state == PQTRANS_ACTIVE;
  }

  bool converting() const { return converting_; }

  // Runs prepared statement `number` with `values`, records it in the spool
  // when it changed rows, and contains its failure.
  Status run(std::size_t number, const std::vector<const char*>& values, int maxRows,
             ExecResult* result) {
    drain();
    if (!transactionOpen()) return Status(Session::kTransactionLost);
    Status status = runOnce(number, values, maxRows, result);
    if (status.ok()) return status;
    return containAndRetry(number, values, maxRows, result, std::move(status));
  }

  // Sends prepared statement `number` with `values` in the pipeline; its
  // outcome goes to `done` when the pipeline is drained, which happens
  // every kPipelineDepth executions and before any other statement. An
  // insert that has a batch form joins the open batch instead, which goes
  // as one statement once it holds kBatchRows rows.
  void queue(std::size_t number, std::optional<std::size_t> batch,
             const std::vector<const char*>& values, const QueuedDone& done) {
    if (!transactionOpen()) {
      done(Status(Session::kTransactionLost), 0);
      return;
    }
    if (!batch || (batch_ && batch_->number != *batch)) closeBatch();
    Queued single = makeQueued(number, values, done);
    if (batch) {
      if (!batch_) {
        batch_.emplace();
        batch_->number = *batch;
      }
      batch_->rows.push_back(std::move(single));
      if (batch_->rows.size() >= kBatchRows) drain();
      return;
    }
    queued_.push_back(std::move(single));
    send(queued_.back());
    if (queued_.size() >= kPipelineDepth) drain();
  }

 private:
  static constexpr std::size_t kPipelineDepth = 1000;
  static constexpr std::size_t kBatchRows = 1000;
  static constexpr int kTransientRetries = 5;

  // How a batch statement's parameters and results relate to the rows.
  struct BatchShape {
    std::vector<int> paramOfColumn;  // per array parameter: the row's value it carries
    std::vector<int> keyParams;      // the row's values that form its unique key
  };

  // An execution sent in the pipeline whose outcome has not been read yet.
  // A batch stands for the single executions in `rows`.
  struct Queued {
    std::size_t number = 0;
    std::vector<std::optional<std::string>> texts;
    QueuedDone done;
    bool sent = false;
    std::vector<Queued> rows;
  };

  struct Outcome {
    Status status;
    long long rowsAffected = 0;
    bool skipped = false;                  // the server skipped it after an earlier failure
    std::unordered_map<std::string, int> keys;  // the keys of the rows a batch inserted
  };

  static Queued makeQueued(std::size_t number, const std::vector<const char*>& values,
                           const QueuedDone& done) {
    Queued queued;
    queued.number = number;
    queued.done = done;
    queued.texts.reserve(values.size());
    for (const char* value : values) {
      queued.texts.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    return queued;
  }

  // Sends the open batch, its rows' values as one array per column.
  void closeBatch() {
    if (!batch_) return;
    Queued batch = std::move(*batch_);
    batch_.reset();
    for (int param : batchShapes_[batch.number].paramOfColumn) {
      std::string literal = "{";
      for (std::size_t row = 0; row < batch.rows.size(); ++row) {
        if (row > 0) literal += ',';
        appendArrayElement(batch.rows[row].texts[static_cast<std::size_t>(param)], &literal);
      }
      literal += '}';
      batch.texts.emplace_back(std::move(literal));
    }
    queued_.push_back(std::move(batch));
    send(queued_.back());
  }

  // Hands on the outcome of every row of a batch that went through: a row
  // whose key the batch gave back was inserted (the first row with that key,
  // as one after the other), any other one was not.
  void finishBatch(Queued& batch, Outcome& outcome) {
    const std::vector<int>& keyParams = batchShapes_[batch.number].keyParams;
    std::string key;
    for (Queued& row : batch.rows) {
      key.clear();
      for (int param : keyParams) {
        const auto& value = row.texts[static_cast<std::size_t>(param)];
        appendKeyPart(value ? value->data() : nullptr, value ? value->size() : 0, &key);
      }
      auto found = outcome.keys.find(key);
      const bool stored = found != outcome.keys.end() && found->second > 0;
      if (stored) --found->second;
      row.done(Status::OK(), stored ? 1 : 0);
    }
  }

  // The keys of the rows that `result` gave back.
  static void readKeys(const PGresult* result, std::unordered_map<std::string, int>* keys) {
    std::string key;
    for (int row = 0; row < PQntuples(result); ++row) {
      key.clear();
      for (int column = 0; column < PQnfields(result); ++column) {
        const bool null = PQgetisnull(result, row, column);
        appendKeyPart(null ? nullptr : PQgetvalue(result, row, column),
                      static_cast<std::size_t>(PQgetlength(result, row, column)), &key);
      }
      ++(*keys)[key];
    }
  }

  static std::vector<const char*> valuesOf(const Queued& queued) {
    std::vector<const char*> values;
    values.reserve(queued.texts.size());
    for (const auto& text : queued.texts) values.push_back(text ? text->c_str() : nullptr);
    return values;
  }

  void send(Queued& queued) {
    if (PQpipelineStatus(conn_.get()) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_.get()) == 0) return;
    std::vector<const char*> values = valuesOf(queued);
    queued.sent = PQsendQueryPrepared(conn_.get(), prepared_[queued.number].c_str(),
                                      static_cast<int>(values.size()), values.data(), nullptr,
                                      nullptr, 0) != 0;
  }

  // Reads the outcome of every execution in the pipeline and hands it on, in
  // order. A failure is contained as for a single statement before any
  // outcome is handed on (the executions before it are in the spool, so the
  // replay keeps them); the executions behind it, which the server skipped,
  // are sent again.
  void drain() {
    closeBatch();
    while (!queued_.empty()) {
      std::vector<Outcome> outcomes = collectPipeline();
      std::size_t succeeded = 0;
      for (; succeeded < outcomes.size() && !outcomes[succeeded].skipped &&
             outcomes[succeeded].status.ok();
           ++succeeded) {
        if (outcomes[succeeded].rowsAffected > 0) {
          spool_.append(queued_[succeeded].number, valuesOf(queued_[succeeded]));
        }
      }
      std::size_t handled = succeeded;
      std::vector<Queued> oneByOne;  // the rows of a failed batch go again, each alone
      if (handled < outcomes.size() && !outcomes[handled].skipped) {
        if (queued_[handled].rows.empty()) {
          outcomes[handled] = containFailed(queued_[handled], std::move(outcomes[handled].status));
          ++handled;
        } else {
          contain(std::move(outcomes[handled].status));
          oneByOne = std::move(queued_[handled].rows);
          queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(handled));
        }
      }
      for (std::size_t i = 0; i < handled; ++i) {
        if (queued_[i].rows.empty()) {
          queued_[i].done(outcomes[i].status, outcomes[i].rowsAffected);
        } else {
          finishBatch(queued_[i], outcomes[i]);
        }
      }
      queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(handled));
      queued_.insert(queued_.begin(), std::make_move_iterator(oneByOne.begin()),
                     std::make_move_iterator(oneByOne.end()));
      if (!transactionOpen()) {
        for (Queued& queued : queued_) failAll(queued);
        queued_.clear();
      }
      for (Queued& queued : queued_) send(queued);
    }
  }

  // Hands on a lost transaction as the outcome of `queued`, or of each of
  // its rows.
  static void failAll(Queued& queued) {
    if (queued.rows.empty()) {
      queued.done(Status(Session::kTransactionLost), 0);
      return;
    }
    for (Queued& row : queued.rows) row.done(Status(Session::kTransactionLost), 0);
  }

  // Ends the pipeline and reads its results: one outcome per execution.
  std::vector<Outcome> collectPipeline() {
    std::vector<Outcome> outcomes(queued_.size());
    const bool synced = PQpipelineSync(conn_.get()) != 0;
    for (std::size_t i = 0; i < queued_.size(); ++i) {
      Outcome& outcome = outcomes[i];
      if (!synced || !queued_[i].sent) {
        outcome.status = connectionStatus();
        continue;
      }
      bool failed = false;
      for (PgResult part(PQgetResult(conn_.get())); part; part.reset(PQgetResult(conn_.get()))) {
        switch (PQresultStatus(part.get())) {
          case PGRES_COMMAND_OK:
            outcome.rowsAffected = std::atoll(PQcmdTuples(part.get()));
            break;
          case PGRES_SINGLE_TUPLE:
          case PGRES_TUPLES_OK:
            readKeys(part.get(), &outcome.keys);
            outcome.rowsAffected += PQntuples(part.get());
            break;
          case PGRES_PIPELINE_ABORTED:
            outcome.skipped = true;
            break;
          default:
            if (!failed) outcome.status = resultStatus(part.get());
            failed = true;
        }
      }
      if (!failed && !outcome.skipped && PQstatus(conn_.get()) != CONNECTION_OK) {
        outcome.status = connectionStatus();
      }
    }
    if (synced) {
      PgResult sync(PQgetResult(conn_.get()));
    }
    PQexitPipelineMode(conn_.get());
    return outcomes;
  }

  // The outcome of a pipelined execution that failed, contained as run()
  // contains a single statement's failure.
  Outcome containFailed(const Queued& queued, Status failure) {
    ExecResult result;
    Outcome outcome;
    outcome.status = containAndRetry(queued.number, valuesOf(queued), 0, &result, std::move(failure));
    outcome.rowsAffected = result.rowsAffected;
    return outcome;
  }

  // Contains the failure of prepared statement `number`. A deadlock or a
  // conflict with a concurrent run is over once the transaction has been
  // begun anew, so such a statement is tried again; the new transaction
  // can meet the other run once more, so it may take a few tries, each a
  // little later than the one before.
  Status containAndRetry(std::size_t number, const std::vector<const char*>& values, int maxRows,
                         ExecResult* result, Status failure) {
    for (int attempt = 1;; ++attempt) {
      const bool transient = failure.sqlcode() == kDeadlock || failure.sqlcode() == kCannotSerialize;
      bool restarted = false;
      failure = contain(std::move(failure), &restarted);
      if (!transient || !restarted || attempt > kTransientRetries) return failure;
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
      result->rows.clear();
      Status retried = runOnce(number, values, maxRows, result);
      if (retried.ok()) return retried;
      failure = std::move(retried);
    }
  }

  Status runOnce(std::size_t number, const std::vector<const char*>& values, int maxRows,
                 ExecResult* result) {
    result->rowsAffected = 0;
    Status status = send(prepared_[number], values, maxRows);
    if (status.ok()) status = collect(maxRows, result);
    if (status.ok() && result->rowsAffected > 0) spool_.append(number, values);
    return status;
  }

  Status send(const std::string& name, const std::vector<const char*>& values, int maxRows) {
    if (PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()),
                            values.data(), nullptr, nullptr, 0) == 0) {
      return connectionStatus();
    }
    if (maxRows > 0) PQsetSingleRowMode(conn_.get());
    return Status::OK();
  }

  // Reads every result of the statement sent last; keeps at most `maxRows`
  // rows of a query's first column.
  Status collect(int maxRows, ExecResult* result) {
    Status status;
    bool failed = false;
    for (PgResult part(PQgetResult(conn_.get())); part; part.reset(PQgetResult(conn_.get()))) {
      const PGresult* r = part.get();
      switch (PQresultStatus(r)) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
          for (int row = 0; row < PQntuples(r) && static_cast<int>(result->rows.size()) < maxRows; ++row) {
            if (PQgetisnull(r, row, 0)) {
              result->rows.emplace_back();
            } else {
              result->rows.emplace_back(std::string(PQgetvalue(r, row, 0),
                                                    static_cast<std::size_t>(PQgetlength(r, row, 0))));
            }
          }
          break;
        case PGRES_COMMAND_OK:
          result->rowsAffected = std::atoll(PQcmdTuples(part.get()));
          break;
        default:
          if (!failed) status = resultStatus(r);
          failed = true;
      }
    }
    if (!failed && PQstatus(conn_.get()) != CONNECTION_OK) return connectionStatus();
    return status;
  }

  Status prepareInside(const std::string& name, const std::string& sql, std::vector<ParamRule>* rules,
                       std::optional<std::size_t>* batch) {
    PgResult prepared(PQprepare(conn_.get(), name.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return resultStatus(prepared.get());
    PgResult described(PQdescribePrepared(conn_.get(), name.c_str()));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return resultStatus(described.get());
    rules->resize(static_cast<std::size_t>(PQnparams(described.get())));
    for (std::size_t i = 0; i < rules->size(); ++i) {
      (*rules)[i].integerBytes = integerBytesOf(PQparamtype(described.get(), static_cast<int>(i)));
    }
    InsertTarget target;
    if (!parseInsert(sql, &target)) return Status::OK();
    Status status = learnColumns(target, rules);
    if (status.ok()) prepareBatch(name, sql, target, *rules, batch);
    return status;
  }

  // The batch form of an insert whose columns all take plain parameters of
  // types that an array carries, into a table with a unique key on plain
  // columns: one statement that inserts many rows, each column's values as
  // an array, and gives back the keys of the rows it inserted. Left out when
  // anything does not fit.
  void prepareBatch(const std::string& name, const std::string& sql, const InsertTarget& target,
                    const std::vector<ParamRule>& rules, std::optional<std::size_t>* batch) {
    BatchShape shape;
    std::string columns, arrays;
    for (const auto& [column, param] : target.columns) {
      if (param < 0 || static_cast<std::size_t>(param) >= rules.size()) return;
      const ParamRule& rule = rules[static_cast<std::size_t>(param)];
      if (rule.arrayType.empty()) return;
      if (!columns.empty()) columns += ',', arrays += ',';
      columns += '"' + column + '"';
      arrays += '$' + std::to_string(shape.paramOfColumn.size() + 1) + "::" + std::string(rule.arrayType);
      shape.paramOfColumn.push_back(param);
    }
    if (shape.paramOfColumn.size() != rules.size()) return;
    // Whatever fails here leaves the insert as it is, one row a statement.
    if (!simple("savepoint brindlecot_batch").ok()) return;
    std::string key;
    bool prepared = uniqueKey(target, &shape.keyParams, &key);
    const std::string batchName = name + "b";
    if (prepared) {
      const bool doNothing = sql.find("on conflict do nothing") != std::string::npos;
      const std::string batchSql = "insert into " + target.table + " (" + columns + ") select * from unnest(" +
                                   arrays + ")" + (doNothing ? " on conflict do nothing" : "") +
                                   " returning " + key;
      PgResult result(PQprepare(conn_.get(), batchName.c_str(), batchSql.c_str(), 0, nullptr));
      prepared = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    }
    simple(prepared ? "release savepoint brindlecot_batch"
                    : "rollback to savepoint brindlecot_batch; release savepoint brindlecot_batch");
    if (!prepared) return;
    prepared_.push_back(batchName);
    *batch = prepared_.size() - 1;
    batchShapes_[**batch] = std::move(shape);
  }

  // The parameters that fill the table's unique key, and its columns as a
  // select list; false when the table has no key on plain columns that the
  // insert fills.
  bool uniqueKey(const InsertTarget& target, std::vector<int>* keyParams, std::string* keyColumns) {
    const char* values[] = {target.table.c_str()};
    PgResult key(PQexecParams(conn_.get(), kUniqueKeySql, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(key.get()) != PGRES_TUPLES_OK || PQntuples(key.get()) == 0) return false;
    for (int row = 0; row < PQntuples(key.get()); ++row) {
      std::string_view name = PQgetvalue(key.get(), row, 0);
      auto found = std::find_if(target.columns.begin(), target.columns.end(),
                                [&](const auto& column) { return column.first == name; });
      if (found == target.columns.end()) return false;
      keyParams->push_back(found->second);
      if (!keyColumns->empty()) *keyColumns += ',';
      *keyColumns += '"' + std::string(name) + '"';
    }
    return true;
  }

  // NOT NULL, widths and integer types of an insert's target columns.
  Status learnColumns(const InsertTarget& target, std::vector<ParamRule>* rules) {
    const char* values[] = {target.table.c_str()};
    PgResult columns(PQexecParams(conn_.get(), kColumnsSql, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(columns.get()) != PGRES_TUPLES_OK) return resultStatus(columns.get());
    const PGresult* r = columns.get();
    for (int row = 0; row < PQntuples(r); ++row) {
      std::string_view name = PQgetvalue(r, row, 0);
      for (const auto& [column, param] : target.columns) {
        if (column != name || param < 0 || static_cast<std::size_t>(param) >= rules->size()) continue;
        ParamRule& rule = (*rules)[static_cast<std::size_t>(param)];
        Oid type = static_cast<Oid>(std::strtoul(PQgetvalue(r, row, 2), nullptr, 10));
        int typmod = std::atoi(PQgetvalue(r, row, 3));
        rule.notNull = rule.notNull || PQgetvalue(r, row, 1)[0] == 't';
        if ((type == kVarcharOid || type == kBpcharOid) && typmod >= kVarHeaderSize) {
          rule.maxChars = typmod - kVarHeaderSize;
        }
        if (int bytes = integerBytesOf(type); bytes > 0) rule.integerBytes = bytes;
        rule.arrayType = batchArrayTypeOf(type);
      }
    }
    return Status::OK();
  }

  // A failed statement: the run's transaction goes on without it, or is
  // gone. An aborted transaction is begun anew with the spool replayed.
  // `restarted` tells whether that happened.
  Status contain(Status failure, bool* restarted = nullptr) {
    if (restarted != nullptr) *restarted = false;
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      inTransaction_ = false;
      return failure.sqlcode() == kPgConnectionLost ? failure : Status(kPgConnectionLost, failure.detail());
    }
    PGTransactionStatusType state = PQtransactionStatus(conn_.get());
    if (state == PQTRANS_INTRANS) return failure;
    if (state == PQTRANS_INERROR && restart().ok()) {
      if (restarted != nullptr) *restarted = true;
      return failure;
    }
    abandon();
    return failure;
  }

  Status restart() {
    Status status = simple("rollback");
    if (status.ok()) status = simple("begin");
    if (!status.ok()) return status;
    return spool_.replay([this](std::size_t number, const std::vector<const char*>& values) {
      PgResult result(PQexecPrepared(conn_.get(), prepared_[number].c_str(),
                                     static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0));
      ExecStatusType state = PQresultStatus(result.get());
      if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) return resultStatus(result.get());
      return Status::OK();
    });
  }

  // Gives the transaction up: nothing of it may ever be committed.
  void abandon() {
    inTransaction_ = false;
    if (PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
      PgResult ignored(PQexec(conn_.get(), "rollback"));
    }
  }

  Status simple(const char* sql) {
    PgResult result(PQexec(conn_.get(), sql));
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return Status::OK();
    return resultStatus(result.get());
  }

  Status resultStatus(const PGresult* result) const {
    std::string message = trimmedMessage(result != nullptr ? PQresultErrorMessage(result)
                                                           : PQerrorMessage(conn_.get()));
    if (PQstatus(conn_.get()) != CONNECTION_OK) return Status(kPgConnectionLost, message);
    const char* sqlstate = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return postgresStatus(sqlstate != nullptr ? sqlstate : "", message);
  }

  Status connectionStatus() const {
    std::string message = trimmedMessage(PQerrorMessage(conn_.get()));
    if (PQstatus(conn_.get()) != CONNECTION_OK) return Status(kPgConnectionLost, message);
    return Status(kPgOtherFailure, message);
  }

  PgConnection conn_;
  SqlDialect dialect_;
  bool converting_ = true;
  bool inTransaction_ = false;
  int preparedNames_ = 0;
  std::vector<std::string> prepared_;  // statement names by number
  ExecutionSpool spool_;
  std::vector<Queued> queued_;  // sent in the pipeline, outcome not read yet
  std::optional<Queued> batch_;  // the batch being filled, not sent yet
  std::map<std::size_t, BatchShape> batchShapes_;  // by batch statement
};

Status PostgresStatement::convert(std::span<const BindValue> params) {
  if (params.size() != rules_.size()) {
    return Status(kPgOtherFailure, "wrong number of bind values");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    Status checked = checkValue(rules_[i], params[i], backend_->converting());
    if (!checked.ok()) return checked;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const BindValue& value = params[i];
    switch (value.kind) {
      case BindValue::Kind::kNull:
        values_[i] = nullptr;
        continue;
      case BindValue::Kind::kText:
        texts_[i].assign(value.text);
        break;
      case BindValue::Kind::kInteger:
        texts_[i] = std::to_string(value.integer);
        break;
    }
    values_[i] = texts_[i].c_str();
  }
  return Status::OK();
}

Status PostgresStatement::execute(std::span<const BindValue> params, int maxRows, ExecResult* result) {
  Status status = convert(params);
  if (!status.ok()) return status;
  return backend_->run(number_, values_, maxRows, result);
}

void PostgresStatement::queue(std::span<const BindValue> params, const QueuedDone& done) {
  Status status = convert(params);
  if (!status.ok()) {
    done(status, 0);
    return;
  }
  backend_->queue(number_, batch_, values_, done);
}

}  // namespace

bool postgresConnectKeywords(std::string_view identifier, std::string_view user,
                             std::string_view password, PgKeywords* keywords, std::string* error) {
  keywords->clear();
  std::string_view rest = identifier;
  if (rest.starts_with("//")) rest.remove_prefix(2);
  const std::string malformed = "connect identifier \"" + std::string(identifier) +
                                "\" is neither host[:port]/dbname nor a service name";
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    if (rest.empty()) {
      *error = malformed;
      return false;
    }
    keywords->emplace_back("service", rest);
  } else {
    std::string_view server = rest.substr(0, slash);
    std::string_view dbname = rest.substr(slash + 1);
    std::string_view host = server;
    std::string_view port;
    bool portGiven = false;
    if (server.starts_with('[')) {
      std::size_t close = server.find(']');
      if (close == std::string_view::npos) {
        *error = malformed;
        return false;
      }
      host = server.substr(1, close - 1);
      std::string_view after = server.substr(close + 1);
      if (!after.empty()) {
        if (!after.starts_with(':')) {
          *error = malformed;
          return false;
        }
        port = after.substr(1);
        portGiven = true;
      }
    } else if (std::size_t colon = server.rfind(':'); colon != std::string_view::npos) {
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
      portGiven = true;
    }
    if (host.empty() || dbname.empty() || dbname.find('/') != std::string_view::npos ||
        (portGiven && !validPort(port))) {
      *error = malformed;
      return false;
    }
    keywords->emplace_back("host", host);
    if (portGiven) keywords->emplace_back("port", port);
    keywords->emplace_back("dbname", dbname);
  }
  if (!user.empty()) keywords->emplace_back("user", user);
  if (!password.empty()) keywords->emplace_back("password", password);
  keywords->emplace_back("client_encoding", "WIN1252");
  // Timestamps read back as they are sent: 'YYYY-MM-DD HH:MM:SS'.
  keywords->emplace_back("options", "-c DateStyle=ISO");
  keywords->emplace_back("fallback_application_name", "brindlecot");
  keywords->emplace_back("connect_timeout", "30");
  // A server that vanishes without closing the connection is noticed
  // within about two minutes instead of never.
  keywords->emplace_back("keepalives", "1");
  keywords->emplace_back("keepalives_idle", "60");
  keywords->emplace_back("keepalives_interval", "10");
  keywords->emplace_back("keepalives_count", "6");
  return true;
}

Status connectPostgres(const PgKeywords& keywords, PgConnection* out) {
  std::vector<const char*> names;
  std::vector<const char*> values;
  for (const auto& [name, value] : keywords) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  names.push_back(nullptr);
  values.push_back(nullptr);
  PgConnection conn(PQconnectdbParams(names.data(), values.data(), 0));
  if (!conn) return Status(kPgOtherFailure, "out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return postgresConnectStatus(trimmedMessage(PQerrorMessage(conn.get())));
  }
  *out = std::move(conn);
  return Status::OK();
}

Status openPostgresBackend(std::string_view identifier, std::string_view user,
                           std::string_view password, std::unique_ptr<Backend>* out) {
  PgKeywords keywords;
  std::string error;
  if (!postgresConnectKeywords(identifier, user, password, &keywords, &error)) {
    return Status(Status::kUnknownDatabase, error);
  }
  PgConnection conn;
  Status status = connectPostgres(keywords, &conn);
  if (!status.ok()) return status;
  *out = std::make_unique<PostgresBackend>(std::move(conn));
  return status;
}

Status postgresStatus(std::string_view sqlstate, std::string detail) {
  for (const SqlStateCode& entry : kSqlStateCodes) {
    if (entry.sqlstate.size() == 5 ? sqlstate == entry.sqlstate : sqlstate.starts_with(entry.sqlstate)) {
      return Status(entry.code, std::move(detail));
    }
  }
  return Status(kPgOtherFailure, std::move(detail));
}

Status postgresConnectStatus(std::string_view message) {
  for (const ConnectMessageCode& entry : kConnectCodes) {
    std::size_t at = message.find(entry.fragment);
    if (at == std::string_view::npos) continue;
    if (!entry.alsoFragment.empty() &&
        message.find(entry.alsoFragment, at + entry.fragment.size()) == std::string_view::npos) {
      continue;
    }
    return Status(entry.code, std::string(message));
  }
  return Status(kPgOtherFailure, std::string(message));
}

}  // namespace brindlecot
