/*
 * The test fixture's product side: a temporary product folder per test holding config, source
 * files and a SQLite or PostgreSQL database. It also provides file helpers inside a per-process
 * temporary folder, a console captured in a file, and ways to run the built programs or the import
 * in this process. ProductTree's constructor makes the folder tree, and createDatabase must run
 * before bookings, seedMasterData or openSession, which use the connection and credentials it
 * sets. The destructor closes that connection, drops a PostgreSQL database and then removes the
 * folder.
 */
#include "testing/product_tree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "SQLHlp/db_session.h"
#include "config/ini_writer.h"
#include "driver/run_driver.h"
#include "testing/postgres_test_db.h"
#include "tools/admin.h"

namespace brindlecot::testing {
namespace {

// Opens read-write without SQLITE_OPEN_CREATE, so the file must already exist; createDatabase
// makes it with createEmbeddedDatabase first.
class SqliteTestDatabase : public TestDatabase {
 public:
  explicit SqliteTestDatabase(const std::string& path) {
    if (sqlite3_open_v2(platform::sqliteFileName(path).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    // Waits up to 60000 ms for locks held by a program under test instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 60000);
  }
  ~SqliteTestDatabase() override { sqlite3_close_v2(db_); }

  void exec(std::string_view sql) override {
    char* message = nullptr;
    std::string text(sql);
    // sqlite3_exec runs every statement in the text, so seedMasterData's batch goes through one
    // call; it stops at the first error.
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << "sql failed: " << (message ? message : "?") << "\n" << sql;
    }
    sqlite3_free(message);
  }

  std::vector<Row> query(std::string_view sql) override {
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of sql is prepared.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "query failed: " << sqlite3_errmsg(db_) << "\n" << sql;
      return rows;
    }
    // The loop ends at SQLITE_DONE or at any other result of sqlite3_step.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // Each column is read as text, so numbers come back in their text form; NULL gives a null
        // pointer and a default-constructed entry.
        const unsigned char* text = sqlite3_column_text(stmt, i);
        if (text == nullptr) {
          row.emplace_back();
        } else {
          // The length comes from sqlite3_column_bytes, so embedded NUL bytes are kept.
          row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A new folder "<prefix><random>" in the temporary directory, made by this
// call alone.
std::string makeUniqueDir(std::string_view prefix) {
  // create_directory returns false when the folder already exists, so a folder is used only if
  // this call made it; there are 100 tries with random suffixes.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                (std::string(prefix) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  ADD_FAILURE() << "cannot make a temporary folder";
  return {};
}

std::string makeTempRoot() { return makeUniqueDir("brindlecot-test-"); }

// The folder of this test process's temporary files, made when first asked
// for and removed with everything in it when the process ends.
class ProcessTempDir {
 public:
  // Runs when the static instance is destroyed at process end; errors while removing are ignored.
  ~ProcessTempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() {
    if (path_.empty()) path_ = makeUniqueDir("brindlecot-files-");
    return path_;
  }

 private:
  std::string path_;
};

ProcessTempDir& processTempDir() {
  static ProcessTempDir dir;
  return dir;
}

}  // namespace

// PostgreSQL is listed only when the build defines BRINDLECOT_WITH_POSTGRES.
std::vector<TestBackend> testBackends() {
#ifdef BRINDLECOT_WITH_POSTGRES
  return {TestBackend::kSqlite, TestBackend::kPostgres};
#else
  return {TestBackend::kSqlite};
#endif
}

// A server counts as present only when BRINDLECOT_TEST_PG_PORT is set; when CI is set, a missing
// server is also a test failure.
bool postgresServerAvailable() {
  if (std::getenv("BRINDLECOT_TEST_PG_PORT") != nullptr) return true;
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << "no PostgreSQL server: BRINDLECOT_TEST_PG_PORT is not set";
  return false;
}

std::string backendName(TestBackend backend) {
  return backend == TestBackend::kSqlite ? "Sqlite" : "Postgres";
}

bool hasTimestampShape(std::string_view text) {
  constexpr std::string_view kShape = "00.00.0000 00:00:00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// Each "Start : " followed by a timestamp has that timestamp replaced by "<time>". A "Start : "
// not followed by one is copied unchanged, and the search goes on from done. Example: "Start :
// 13.12.2026 04:05:06" becomes "Start : <time>".
std::string logWithoutTime(const std::string& log) {
  constexpr std::string_view kStart = "Start : ";
  constexpr std::size_t kTimestampLength = 19;
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = log.find(kStart); at != std::string::npos; at = log.find(kStart, done)) {
    const std::size_t time = at + kStart.size();
    out.append(log, done, time - done);
    done = time;
    if (hasTimestampShape(std::string_view(log).substr(time, kTimestampLength))) {
      out += "<time>";
      done += kTimestampLength;
    }
  }
  out.append(log, done);
  return out;
}

// Builds the expected section with "<time>", so it compares equal to logWithoutTime's output.
std::string logSection(std::string_view source, std::string_view body) {
  return "\r\n\r\n========================================>\r\nStart : <time>\r\n\r\nEinlesen Datei " +
         std::string(source) + "\r\n" + std::string(body) + "\r\nENDE\r\n<========================================\r\n";
}

CapturedConsole::CapturedConsole() {
  // The counter gives every console in a test its own file name.
  static int consoles = 0;
  path_ = testTempPath("console-" + std::to_string(++consoles));
  // "w+b" opens for writing and reading in binary, so text() can rewind and read back what the
  // program wrote.
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) ADD_FAILURE() << "cannot create " << path_;
}

CapturedConsole::~CapturedConsole() {
  if (file_ != nullptr) std::fclose(file_);
  std::remove(path_.c_str());
}

std::string CapturedConsole::text() {
  if (file_ == nullptr) return {};
  // Flushes before rewinding so the read sees every byte written so far.
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
  return text;
}

// The suite and test names are put in front so that tests do not share files. A '/', as in gtest's
// parameterized names, would otherwise make a subfolder.
std::string testTempPath(std::string_view name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file;
  if (info != nullptr) file = std::string(info->test_suite_name()) + "." + info->name() + "-";
  file += name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  return processTempDir().path() + "/" + file;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, std::string_view content) {
  // trunc replaces any earlier content of the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::unique_ptr<InputFile> inputFileWith(std::string_view content, InputFile::Mode mode) {
  const std::string path = testTempPath("input.txt");
  writeFile(path, content);
  return InputFile::Open(path, mode);
}

std::string readAll(InputFile& file) {
  std::string text;
  for (int c; (c = file.getChar()) != EOF;) text += static_cast<char>(c);
  return text;
}

// Uses BRINDLECOT_BUILD_DIR, or the current directory when it is not set, with kProgramSuffix
// appended to the name.
std::string buildProgram(const std::string& name) {
  const char* dir = std::getenv("BRINDLECOT_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name + std::string(kProgramSuffix);
}

ProductTree::ProductTree(TestBackend backend) : backend_(backend), root_(makeTempRoot()) {
  std::filesystem::create_directories(inRoot("Files"));
  std::filesystem::create_directories(inRoot("Velquarin_php") + platform::kPathSeparator + "log");
  std::filesystem::create_directories(workDir());
}

ProductTree::~ProductTree() {
  // The connection is closed before the database is dropped and the folder is removed. For a
  // SQLite tree pgDatabase_ is empty, and the drop does nothing.
  db_.reset();
  dropPostgresDatabase(pgDatabase_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void ProductTree::setConfig(std::string_view key, std::string_view clearValue) {
  std::string error;
  if (!writeIniEntry(configPath(), key, clearValue, &error)) ADD_FAILURE() << error;
}

void ProductTree::createDatabase() {
  // The server's database, login, password and identifier are kept for openSession and clientSql,
  // and are written to the config as LOGIN, PASS and NET8.
  if (backend_ == TestBackend::kPostgres) {
    PostgresTestSetup setup = createPostgresDatabase();
    pgDatabase_ = setup.database;
    login_ = setup.login;
    password_ = setup.password;
    identifier_ = setup.identifier;
    db_ = std::move(setup.db);
    setConfig("LOGIN", setup.login);
    setConfig("PASS", setup.password);
    setConfig("NET8", setup.identifier);
    return;
  }
  // SQLite needs no credentials, so LOGIN, PASS and NET8 are written empty; openSession reaches
  // the file through "sqlite:<path>".
  std::string path = paths().defaultDatabase;
  std::string error;
  if (!createEmbeddedDatabase(path, &error)) ADD_FAILURE() << error;
  db_ = std::make_unique<SqliteTestDatabase>(path);
  identifier_ = "sqlite:" + path;
  setConfig("LOGIN", "");
  setConfig("PASS", "");
  setConfig("NET8", "");
}

Status ProductTree::openSession(std::unique_ptr<Session>* out) {
  // Uses the login, password and identifier that createDatabase stored.
  return connectSession(login_, password_, identifier_, kSchemaName, out);
}

std::vector<Row> ProductTree::bookings() {
  // "nulls first" is stated because SQLite and PostgreSQL sort NULLs at opposite ends by default;
  // without it the row order would differ between backends.
  return db_->query(
      "select BewSch,BewTID,BewLID,BewIDN,BewSto,BewKst,BewDtm,BewUhr,BewLfn,BewArt,BewTas,BewEra,"
      "BewKze,BewBer,BewErq,BewSta,BewQua,BewSrc,BewRes from VQS321BEW "
      "order by BewUhr, BewIDN, BewTID nulls first");
}

std::string ProductTree::writeSource(const std::string& name, std::string_view content) {
  writeFile(sourcePath(name), content);
  return name;
}

RunningImport ProductTree::start(const std::vector<std::string>& args, unsigned timeoutSeconds) {
  return startProgram("brindlecot", args, timeoutSeconds);
}

RunResult ProductTree::runAdmin(const std::vector<std::string>& args, unsigned timeoutSeconds) {
  // Unlike start, this waits for the program to end.
  return startProgram("brindlecot-admin", args, timeoutSeconds).wait();
}

RunningImport ProductTree::startProgram(const std::string& name, const std::vector<std::string>& args,
                                        unsigned timeoutSeconds) {
  return RunningImport(buildProgram(name), args, workDir(), timeoutSeconds);
}

std::string ProductTree::clientSql(std::string_view sql) {
  std::vector<std::string> args;
  if (backend_ == TestBackend::kPostgres) {
#ifdef _WIN32
    // No psql for Windows here: the fixture's own connection reads back
    // what the Windows build wrote, as psql shows it.
    return psqlOutput(pgDatabase_, sql);
#endif
    ClientCommand psql = psqlCommand(pgDatabase_);
    args = std::move(psql.args);
    args.emplace_back(sql);
    // The client's settings go into this process's environment, which it
    // inherits; the fixture's own connections name theirs explicitly.
    for (const std::string& assignment : psql.env) {
      // The split is at the first '=', so a value that itself holds '=' stays whole.
      const std::size_t equals = assignment.find('=');
      setEnvironment(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str());
    }
  } else {
    // The statements go through standard input, where the shell takes
    // bytes as they are on every system (not so its command line on
    // Windows, which passes through the system's code page).
    args = {"sqlite3", "-batch", "-bail", paths().defaultDatabase};
  }
  // The first argument is the program; the rest are passed to it.
  const std::string program = args.front();
  args.erase(args.begin());
  ChildOptions options;
  // Only sqlite3 gets the statements on standard input; psql gets them after "-c" as its last
  // argument.
  if (backend_ == TestBackend::kSqlite) options.input = std::string(sql);
  RunResult result = ChildProcess(program, args, workDir(), options).wait();
  // A non-zero exit is a test failure, but the output is returned all the same.
  EXPECT_EQ(result.exitStatus, 0) << program << " failed on: " << sql;
  return result.console;
}

RunResult ProductTree::run(const std::vector<std::string>& args, unsigned timeoutSeconds) {
  return start(args, timeoutSeconds).wait();
}

RunResult ProductTree::runProgram(const std::string& program, const std::vector<std::string>& args,
                                  unsigned timeoutSeconds) {
  return RunningImport(program, args, workDir(), timeoutSeconds).wait();
}

// Runs the import in this process with the tree's paths and a new captured console, returning both
// the result and what was printed.
DriverRun ProductTree::runInProcess(const std::vector<std::string>& args, CanteenStore* canteen) {
  CapturedConsole console;
  RunEnvironment env;
  env.paths = paths();
  env.console = console.file();
  env.canteen = canteen;
  DriverRun run;
  run.result = runImport(args, env);
  run.console = console.text();
  return run;
}

std::string ProductTree::log() const { return readFile(logPath()); }

void ProductTree::seedMasterData() {
  std::ostringstream sql;
  // Terminals of client 1, licence 7: T01 active, T04 and T08 with status 4
  // and 8; T02 of client 2.
  sql << "insert into VQS1140TRM (TrmNam,TrmMnd,TrmLiz,TrmSta,TrmTas) values "
         "('T01',1,7,null,10),('T04',1,7,4,10),('T08',1,7,8,10),('T02',2,7,0,20);\n";
  // Key table 10: keys 0 to 16 with function codes F00 to F16, key 2 marked
  // as the default key.
  for (int key = 0; key <= 16; ++key) {
    // The key is zero-padded to two digits (7 gives 'F07'), and TtaDnc is 3 only for key 2.
    sql << "insert into VQS112TTA (TtaFcd,TtaAps,TtaNum,TtaMnd,TtaDnc) values ('F"
        << (key < 10 ? "0" : "") << key << "'," << key << ",10,1," << (key == 2 ? 3 : 0) << ");\n";
  }
  // Cost centres 1 to 40 of client 1 (KST-0001 ...), and 12 of client 2.
  for (int number = 1; number <= 40; ++number) {
    // Padding to four digits: 5 gives 'KST-0005' and 40 gives 'KST-0040'.
    sql << "insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values ('KST-"
        << std::string(number < 10 ? "000" : "00") << number << "'," << number << ",1,7);\n";
  }
  sql << "insert into VQS120KID (KidKst,KidNum,KidMnd,KidLiz) values ('OTHER-12',12,2,7);\n";
  // Readers 1 to 30 of T01 book on cost centre 1 to 30; reader 31 has an
  // empty entry, reader 32 a cost centre that does not exist.
  for (int reader = 1; reader <= 30; ++reader) {
    // ZlsKst holds the reader's number as text: reader 7 books on '7'.
    sql << "insert into VQS401ZLS (ZlsKst,ZlsTrm,ZlsLes) values ('" << reader
        << "','T01'," << reader << ");\n";
  }
  sql << "insert into VQS401ZLS (ZlsKst,ZlsTrm,ZlsLes) values (null,'T01',31),('999','T01',32);\n";
  // The whole batch goes through one exec call.
  db_->exec(sql.str());
}

}  // namespace brindlecot::testing
