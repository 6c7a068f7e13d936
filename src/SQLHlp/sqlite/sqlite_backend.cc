#include "SQLHlp/sqlite/sqlite_backend.h"

#include <sqlite3.h>

#include <string_view>

#include "platform/platform.h"

namespace brindlecot {
namespace {

class SqliteStatement : public BackendStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  Status execute(std::span<const BindValue> params, int maxRows, ExecResult* result) override {
    sqlite3_reset(stmt_);
    for (std::size_t i = 0; i < params.size(); ++i) {
      int rc = bind(static_cast<int>(i) + 1, params[i]);
      if (rc != SQLITE_OK) return sqliteStatus(rc, sqlite3_errmsg(db_));
    }
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
      if (static_cast<int>(result->rows.size()) >= maxRows) continue;
      const unsigned char* text = sqlite3_column_text(stmt_, 0);
      if (text == nullptr) {
        result->rows.emplace_back();
      } else {
        result->rows.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                              static_cast<std::size_t>(sqlite3_column_bytes(stmt_, 0))));
      }
    }
    if (rc != SQLITE_DONE) {
      Status status = sqliteStatus(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
      sqlite3_reset(stmt_);
      return status;
    }
    result->rowsAffected = sqlite3_changes64(db_);
    sqlite3_reset(stmt_);
    return Status::OK();
  }

 private:
  int bind(int index, const BindValue& value) {
    switch (value.kind) {
      case BindValue::Kind::kNull:
        return sqlite3_bind_null(stmt_, index);
      case BindValue::Kind::kText:
        return sqlite3_bind_text64(stmt_, index, value.text.data(), value.text.size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
      case BindValue::Kind::kInteger:
        return sqlite3_bind_int64(stmt_, index, value.integer);
    }
    return SQLITE_MISUSE;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteBackend : public Backend {
 public:
  explicit SqliteBackend(sqlite3* db) : db_(db) { dialect_.schemaPrefix = "main."; }
  ~SqliteBackend() override { sqlite3_close_v2(db_); }

  const SqlDialect& dialect() const override { return dialect_; }

  Status setSchema(std::string_view) override {
    // Reading the catalogue proves that the file is a database at all.
    return exec("select count(*) from main.sqlite_schema");
  }

  Status begin() override { return exec("begin immediate"); }

  // The unique key's refusal is no error: the upsert clause stores nothing.
  Status prepareInsert(const InsertShape& shape, std::unique_ptr<BackendStatement>* out) override {
    return prepare(dialect_.plainInsert(shape) + " on conflict do nothing", out);
  }

  Status prepare(const std::string& sql, std::unique_ptr<BackendStatement>* out) override {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      Status status = sqliteStatus(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
      sqlite3_finalize(stmt);
      return status;
    }
    *out = std::make_unique<SqliteStatement>(db_, stmt);
    return Status::OK();
  }

  Status commit() override { return exec("commit"); }

  bool transactionOpen() const override { return sqlite3_get_autocommit(db_) == 0; }

  bool queriesHoldBatchesUp() const override { return false; }

 private:
  Status exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return Status::OK();
    return sqliteStatus(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  SqlDialect dialect_;
};

}  // namespace

Status sqliteStatus(int resultCode, const char* message) {
  std::string detail = message != nullptr ? message : "";
  std::string_view text = detail;
  switch (resultCode) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return Status::OK();
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return Status(Status::kUniqueViolated, detail);
    case SQLITE_CONSTRAINT_NOTNULL:
      return Status(Status::kNullIntoNotNull, detail);
    case SQLITE_CONSTRAINT_CHECK:  // the schema's checks are the column widths
      return Status(Status::kValueTooLarge, detail);
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return Status(Status::kParentKeyMissing, detail);
  }
  switch (resultCode & 0xff) {
    case SQLITE_ERROR:
      if (text.starts_with("no such table")) return Status(Status::kTableMissing, detail);
      // A query names a missing column as "no such column", an insert as
      // "table ... has no column named ...".
      if (text.starts_with("no such column") ||
          (text.starts_with("table ") && text.find(" has no column named ") != std::string_view::npos)) {
        return Status(Status::kColumnMissing, detail);
      }
      break;
    case SQLITE_FULL:
      return Status(Status::kOutOfSpace, detail);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status(Status::kResourceBusy, detail);
    case SQLITE_CANTOPEN:
      return Status(Status::kUnknownDatabase, detail);
  }
  return Status(Status::kSqliteFailureBase - (resultCode & 0xff), detail);
}

Status openSqliteBackend(const std::string& path, std::unique_ptr<Backend>* out) {
  if (path.empty()) return Status(Status::kUnknownDatabase, "no database file named");
  // SQLite takes ":memory:" and a "file:" URI for databases of its own; as
  // "./<path>" they name the file the path names.
  const bool special = path == ":memory:" || path.starts_with("file:");
  const std::string fileName = platform::sqliteFileName(special ? "./" + path : path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Status status = sqliteStatus(db != nullptr ? sqlite3_extended_errcode(db) : rc,
                                 db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return status;
  }
  // A file this process may not write is refused before anything is read:
  // reading a database in WAL mode would leave -wal and -shm files with the
  // file's own (read-only) rights, which would fail every later run.
  if (sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close_v2(db);
    return sqliteStatus(SQLITE_READONLY, "the database file is read-only for this user");
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kLockWaitMs);
  sqlite3_exec(db, "pragma foreign_keys = on", nullptr, nullptr, nullptr);
  // A database in WAL mode (as earlier versions created it) goes back to the
  // rollback journal, which lets other users read it with read rights alone.
  // That needs the file to itself; when another connection has it open the
  // mode stays, and the next run tries again.
  sqlite3_exec(db, "pragma journal_mode = delete", nullptr, nullptr, nullptr);
  *out = std::make_unique<SqliteBackend>(db);
  return Status::OK();
}

}  // namespace brindlecot
