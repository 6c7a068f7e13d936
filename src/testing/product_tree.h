// Test fixture: a product tree in a temporary directory, laid out as the
// import tool expects it around its working directory <root>/work/bin:
//   <root>/Files/Velquarin.Ini           configuration file
//   <root>/Files/Velquarin.db            embedded database (when SQLite)
//   <root>/Velquarin_php/log/            run log and its backup
// It writes the configuration with the administration library, creates the
// database on the chosen backend, runs the real binary there (or the run
// driver in the test's own process) and reads back its console bytes, exit
// status or result code, log bytes and stored rows.
#ifndef BRINDLECOT_TESTING_PRODUCT_TREE_H_
#define BRINDLECOT_TESTING_PRODUCT_TREE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/session.h"
#include "base/input_file.h"
#include "platform/platform.h"
#include "run/product_paths.h"
#include "testing/test_system.h"

namespace brindlecot {
class CanteenStore;
}

namespace brindlecot::testing {

enum class TestBackend { kSqlite, kPostgres };

// The backends the end-to-end tests run on: SQLite, and PostgreSQL when the
// build has that backend (BRINDLECOT_WITH_POSTGRES). The PostgreSQL cases
// need the server that the test command starts (BRINDLECOT_TEST_PG_PORT is
// set); see BRINDLECOT_REQUIRE_BACKEND.
std::vector<TestBackend> testBackends();
std::string backendName(TestBackend backend);
inline void PrintTo(TestBackend backend, std::ostream* out) { *out << backendName(backend); }

// Whether the test command's PostgreSQL server is there. In CI its absence
// is a failure, never a silent skip.
bool postgresServerAvailable();

// Skips a test on `backend` when that backend's server is missing (and, in
// CI, fails it). For the start of a test or of SetUp.
#define BRINDLECOT_REQUIRE_BACKEND(backend)                                      \
  do {                                                                           \
    if ((backend) == ::brindlecot::testing::TestBackend::kPostgres &&           \
        !::brindlecot::testing::postgresServerAvailable()) {                     \
      GTEST_SKIP() << "no PostgreSQL server here";                              \
    }                                                                            \
  } while (0)
// Names a backend-parametrised test after its backend.
inline std::string backendParamName(const ::testing::TestParamInfo<TestBackend>& param) {
  return backendName(param.param);
}

using Row = std::vector<std::optional<std::string>>;

// A database the fixture can write master data into and read rows from.
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  // Runs one or more statements; fails the test on error.
  virtual void exec(std::string_view sql) = 0;
  // All rows of a query, every value as text (NULL as nullopt).
  virtual std::vector<Row> query(std::string_view sql) = 0;
};

// A run of the driver in the test's process.
struct DriverRun {
  int result = -1;      // the driver's result code, before it becomes an exit status
  std::string console;  // what it wrote to its console
};

// A started import that has not been waited for.
using RunningImport = ChildProcess;

class ProductTree {
 public:
  explicit ProductTree(TestBackend backend = TestBackend::kSqlite);
  ~ProductTree();

  const std::string& root() const { return root_; }
  // <root>, the system's separator and `name`.
  std::string inRoot(std::string_view name) const { return root_ + platform::kPathSeparator + std::string(name); }
  std::string workDir() const { return inRoot("work") + platform::kPathSeparator + "bin"; }
  std::string configPath() const { return paths().config; }
  std::string logPath() const { return paths().log; }
  std::string backupPath() const { return paths().logBackup; }
  TestBackend backend() const { return backend_; }
  // The tree's paths as the import's process entry would fill them.
  ProductPaths paths() const { return productPathsUnder(root_); }
  // A source file's path as a run in the test's process names it.
  std::string sourcePath(const std::string& name) const { return workDir() + platform::kPathSeparator + name; }

  // Creates the database with the schema and writes a configuration that
  // points the tool at it.
  void createDatabase();
  // Writes one configuration entry (enciphered).
  void setConfig(std::string_view key, std::string_view clearValue);

  TestDatabase& db() { return *db_; }
  // A session of the import tool on the database, in this process.
  Status openSession(std::unique_ptr<Session>* out);
  // The stored bookings in a fixed order: every column of the movement table.
  std::vector<Row> bookings();

  // Writes `content` to <workDir>/<name> and returns the name.
  std::string writeSource(const std::string& name, std::string_view content);

  // Runs the import tool in the working directory with `args`. A run still
  // going after `timeoutSeconds` (0: no limit) is ended by SIGALRM; its exit
  // status is then 1000 + SIGALRM.
  RunResult run(const std::vector<std::string>& args, unsigned timeoutSeconds = 0);
  RunningImport start(const std::vector<std::string>& args, unsigned timeoutSeconds = 0);
  // Runs the program at `program` (a copy of the tool elsewhere, say) in the
  // working directory, as run() does.
  RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                       unsigned timeoutSeconds = 0);
  // Runs the administration command in the working directory with `args`
  // (a time limit as for run()).
  RunResult runAdmin(const std::vector<std::string>& args, unsigned timeoutSeconds = 0);

  // Runs `sql` with the database's own command-line client (the sqlite3
  // shell, psql), as another program would, its text in UTF-8. Returns what
  // the client printed: a line per row, values separated by '|', NULL as
  // nothing. Fails the test when the client fails.
  std::string clientSql(std::string_view sql);
  // Runs the run driver in this process on the tree's paths (a source named
  // relative to the test's working directory: see sourcePath()).
  DriverRun runInProcess(const std::vector<std::string>& args, CanteenStore* canteen = nullptr);

  // The whole run log, byte for byte ("" when there is none).
  std::string log() const;

  // Seeds a plausible set of master data for terminal "T01" (see the .cc).
  void seedMasterData();

 private:
  TestBackend backend_;
  std::string root_;
  std::unique_ptr<TestDatabase> db_;
  RunningImport startProgram(const std::string& name, const std::vector<std::string>& args,
                             unsigned timeoutSeconds);

  std::string pgDatabase_;
  std::string login_, password_, identifier_;  // what reaches the database from here
};

// Whether `text` has the shape of a start time: DD.MM.YYYY HH:MM:SS.
bool hasTimestampShape(std::string_view text);
// The run log with every start time replaced by "<time>".
std::string logWithoutTime(const std::string& log);
// The log section of a run that ended normally, as logWithoutTime shows it:
// `body` stands between the "Einlesen Datei" line and "\r\nENDE".
std::string logSection(std::string_view source, std::string_view body);

// A console for in-process runs: a file of the test's own (testTempPath)
// whose bytes can be read back. Not std::tmpfile(): under wine it gave no
// file now and then.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  std::FILE* file() { return file_; }
  // Everything written so far.
  std::string text();

 private:
  std::string path_;
  std::FILE* file_;
};

// A path in the temporary directory that belongs to the running test alone
// (the tests run in parallel processes); it goes when the process ends.
std::string testTempPath(std::string_view name);

// A test that runs on every backend, each time in a fresh product tree whose
// database holds the schema and the seeded master data. Skipped (in CI:
// failed) when the backend's server is missing; a SetUp that extends it
// returns when IsSkipped().
class SeededTreeTest : public ::testing::TestWithParam<TestBackend> {
 protected:
  void SetUp() override {
    BRINDLECOT_REQUIRE_BACKEND(GetParam());
    tree_ = std::make_unique<ProductTree>(GetParam());
    tree_->createDatabase();
    tree_->seedMasterData();
  }
  std::unique_ptr<ProductTree> tree_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);
// `content` in a file of the test's own (testTempPath), opened in `mode`.
std::unique_ptr<InputFile> inputFileWith(std::string_view content, InputFile::Mode mode);
// What `file` delivers from where it stands to its end.
std::string readAll(InputFile& file);
// The path of a program of the build (brindlecot, brindlecot-admin).
std::string buildProgram(const std::string& name);

}  // namespace brindlecot::testing

#endif  // BRINDLECOT_TESTING_PRODUCT_TREE_H_
