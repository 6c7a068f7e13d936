// The administration command, end to end through the binary: its usage and
// answers, the configuration file's permissions, credentials that never pass
// through a command line, the checks on the entries, and creating the schema
// on the test command's PostgreSQL server with each source of the password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::readFile;
using testing::testTempPath;

// The outcome of one run of the command; status stays -1 when the program did not exit normally.
struct AdminResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs brindlecot-admin with `args`, `input` as its standard input (not a
// terminal), umask 022, and the environment of this test minus libpq's
// password sources, plus `env`.
AdminResult runAdmin(const std::vector<std::string>& args, const std::string& input = "",
                     const std::map<std::string, std::string>& env = {}) {
  // Files that stand in for the child's three standard streams, so the output can be compared
  // afterwards.
  const std::string in = testTempPath("stdin"), out = testTempPath("stdout"), err = testTempPath("stderr");
  testing::writeFile(in, input);
  std::string program = testing::buildProgram("brindlecot-admin");
  pid_t pid = ::fork();
  // The child process: it points its standard streams at the files, then clears PGPASSWORD and
  // points PGPASSFILE at a missing path, so no password from the test machine reaches libpq.
  if (pid == 0) {
    ::dup2(::open(in.c_str(), O_RDONLY), STDIN_FILENO);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    ::umask(022);
    ::unsetenv("PGPASSWORD");
    ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    // Applied last, so a case can put back PGPASSWORD or its own PGPASSFILE.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // A copy of the arguments, because execv needs writable char pointers; argv[0] is the program
    // path.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copy) argv.push_back(arg.data());
    // execv needs a null-terminated array; if exec fails, the child exits with 127.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  AdminResult result;
  // A signal or other abnormal end is reported as -1, which no expected status matches.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

// The permission bits, including the setuid, setgid and sticky bits; -1 when stat fails.
int modeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Reads the entry back through the configuration reader, so the tests compare clear values with
// what was written.
std::string valueOf(const std::string& path, const std::string& key) {
  return readIniValue("", key, 0, path).value;
}

// Takes the usage text from --help first and uses it as the expected tail of every usage error.
TEST(AdminCommandTest, UsageAndUsageErrors) {
  const std::string usage = runAdmin({"--help"}).out;
  ASSERT_TRUE(usage.starts_with("usage:\n")) << usage;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: the line in front of the usage
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{}, 2, "", "brindlecot-admin: no subcommand given\n"},
      {{"frobnicate", "x"}, 2, "", "brindlecot-admin: unknown subcommand 'frobnicate'\n"},
      {{"create-db"}, 2, "", "brindlecot-admin: create-db takes one database file\n"},
      {{"set-config", "f"}, 2, "",
       "brindlecot-admin: set-config takes a configuration file, a key and, except for PASS, a value\n"},
  };
  for (const auto& c : cases) {
    AdminResult result = runAdmin(c.args);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.args);
    // A usage error writes its own line followed by the whole usage text to standard error, and
    // nothing to standard output.
    EXPECT_EQ(result.err, c.status == 0 ? "" : c.err + usage) << ::testing::PrintToString(c.args);
  }
}

// A second create-db on the same path must fail with 1 and leave the file's bytes unchanged.
TEST(AdminCommandTest, CreateDbSaysWhatItCreatedAndNeverTouchesAnExistingFile) {
  const std::string path = testTempPath("Velquarin.db");
  std::filesystem::remove(path);
  AdminResult result = runAdmin({"create-db", path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "created the embedded database " + path + " with the import tool's tables\n");
  const std::string before = readFile(path);
  result = runAdmin({"create-db", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("exists already"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(path), before);
  std::filesystem::remove(path);
}

TEST(AdminCommandTest, ANewConfigurationIsTheOwnersAloneAndAnExistingOneKeepsItsMode) {
  const std::string path = testTempPath("Velquarin.Ini");
  std::filesystem::remove(path);
  AdminResult result = runAdmin({"set-config", path, "LOGIN", "vqimport"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote the entry LOGIN, enciphered, to " + path + "\n");
  // Under umask 022 a plain create would give 0644, so 0600 shows that the writer sets the mode of
  // a new file itself.
  EXPECT_EQ(modeOf(path), 0600);

  EXPECT_EQ(result.err, "");
  // A file that others may read keeps its mode, with a warning.
  for (int mode : {0640, 0644, 0400, 0604}) {
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    result = runAdmin({"set-config", path, "NET8", "dbhost/zeit"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(modeOf(path), mode);
    EXPECT_EQ(result.err.find("warning: " + path + " is readable by every local user") !=
                  std::string::npos,
              (mode & 04) != 0)
        << std::oct << mode << ": " << result.err;
  }
  EXPECT_EQ(valueOf(path, "LOGIN"), "vqimport");
  EXPECT_EQ(valueOf(path, "NET8"), "dbhost/zeit");
  std::filesystem::remove(path);
}

TEST(AdminCommandTest, APasswordComesFromStandardInputNeverFromTheCommandLine) {
  const std::string path = testTempPath("Velquarin.Ini");
  std::filesystem::remove(path);
  // Refused with 2 before anything is written, so no file appears.
  AdminResult result = runAdmin({"set-config", path, "PASS", "s3cret"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("PASS is not taken from the command line"), std::string::npos) << result.err;
  EXPECT_FALSE(exists(path));

  const struct {
    std::string input;
    std::string stored;
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"no line end", "no line end"},
      {"\nsecond line", ""},
      {"first\nsecond\n", "first"},
  };
  for (const auto& c : cases) {
    result = runAdmin({"set-config", path, "PASS"}, c.input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "wrote the entry PASS, enciphered, to " + path + "\n");
    // Standard input here is a file, not a terminal, so no prompt may appear.
    EXPECT_EQ(result.err, "") << "no prompt when standard input is no terminal";
    EXPECT_EQ(valueOf(path, "PASS"), c.stored) << c.input;
  }

  const std::string before = readFile(path);
  // Empty input gives status 1, and the previous PASS stays in the file.
  result = runAdmin({"set-config", path, "PASS"}, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "brindlecot-admin: no value for PASS on standard input; nothing written\n");
  EXPECT_EQ(readFile(path), before);
  std::filesystem::remove(path);
}

// Runs `set-config <path> PASS` on a terminal, types `typed` once the prompt
// shows, and returns everything the terminal showed.
std::string setPassOnATerminal(const std::string& path, const std::string& typed, int* status) {
  std::string program = testing::buildProgram("brindlecot-admin");
  int master = -1;
  // forkpty gives the child a pseudo-terminal as its standard streams, so the command sees a
  // terminal and turns off echo.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "set-config", path.c_str(), "PASS", nullptr);
    ::_exit(127);
  }
  std::string shown;
  bool typedIn = false;
  // Reads until the terminal is silent for 10 seconds or the read ends, which happens once the
  // child has closed its side.
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) break;
    char buffer[256];
    ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count <= 0) break;  // the command has ended
    shown.append(buffer, static_cast<std::size_t>(count));
    // Types the answer once, after the prompt appears; typedIn becomes true only when every byte
    // was written.
    if (!typedIn && shown.find("Value of PASS: ") != std::string::npos) {
      typedIn = ::write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return shown;
}

TEST(AdminCommandTest, APasswordTypedOnATerminalIsNotEchoed) {
  const std::string path = testTempPath("Velquarin.Ini");
  std::filesystem::remove(path);
  int status = -1;
  const std::string shown = setPassOnATerminal(path, "Geheim-42\n", &status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("Value of PASS: "), std::string::npos) << shown;
  // With echo off, the typed password must never show in the terminal's output.
  EXPECT_EQ(shown.find("Geheim"), std::string::npos) << "the password was echoed: " << shown;
  EXPECT_NE(shown.find("wrote the entry PASS"), std::string::npos) << shown;
  EXPECT_EQ(valueOf(path, "PASS"), "Geheim-42");
  std::filesystem::remove(path);
}

TEST(AdminCommandTest, ATooLongNet8IsRefusedAndAKeyInTheWrongCaseIsWrittenWithAWarning) {
  const std::string path = testTempPath("Velquarin.Ini");
  std::filesystem::remove(path);
  // 40 characters is the limit; the 41-character value that follows must be refused.
  const std::string forty(40, 'n');
  ASSERT_EQ(runAdmin({"set-config", path, "NET8", forty}).status, 0);
  AdminResult result = runAdmin({"set-config", path, "NET8", forty + "x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("NET8 may hold at most 40 characters, this one has 41"), std::string::npos)
      << result.err;
  // A refused value must leave the earlier entry in place.
  EXPECT_EQ(valueOf(path, "NET8"), forty) << "the old entry stays";
  // The same length check applies to a value read from standard input.
  result = runAdmin({"set-config", path, "NET8"}, forty + "x\n");
  EXPECT_EQ(result.status, 1) << "the same check for a value from standard input";

  const struct {
    std::string key;
    std::string warning;  // "" for none
  } cases[] = {
      {"net8", "brindlecot-admin: warning: the import reads NET8, not net8 (letter case counts); "
               "net8 is written as asked\n"},
      {"Login", "brindlecot-admin: warning: the import reads LOGIN, not Login (letter case counts); "
                "Login is written as asked\n"},
      {"DB_SYSTEM", ""},
      {"LOGINX", ""},
  };
  for (const auto& c : cases) {
    result = runAdmin({"set-config", path, c.key, "value-of-" + c.key});
    EXPECT_EQ(result.status, 0) << c.key;
    EXPECT_EQ(result.err, c.warning);
    EXPECT_EQ(valueOf(path, c.key), "value-of-" + c.key);
  }
  // net8 was written as its own entry, so NET8 still holds the forty characters written earlier.
  EXPECT_EQ(valueOf(path, "NET8"), forty);
  std::filesystem::remove(path);
}

#ifdef BRINDLECOT_WITH_POSTGRES

// Builds the host:port/dbname form that NET8 uses, from the test server's environment.
std::string serverIdentifier(const std::string& database) {
  return std::string(std::getenv("BRINDLECOT_TEST_PG_HOST")) + ":" + std::getenv("BRINDLECOT_TEST_PG_PORT") +
         "/" + database;
}

TEST(PostgresAdminTest, CreateDbOnAServerCreatesTheSchemaOnlyWhereThereIsNone) {
  BRINDLECOT_REQUIRE_BACKEND(testing::TestBackend::kPostgres);
  testing::ProductTree tree(testing::TestBackend::kPostgres);
  tree.createDatabase();
  // A row in the existing schema proves that the refused create-db leaves the schema untouched.
  tree.db().exec("insert into VQS1140TRM (TrmNam) values ('KEEP')");
  const std::string database = *tree.db().query("select current_database()").at(0).at(0);
  const std::string identifier = serverIdentifier(database);
  const std::string user = std::getenv("BRINDLECOT_TEST_PG_USER");
  const std::string password = std::getenv("BRINDLECOT_TEST_PG_PASSWORD");
  const std::vector<std::string> args = {"create-db", "--server", identifier, "--user", user};
  const std::map<std::string, std::string> withPassword = {{"PGPASSWORD", password}};

  // The schema exists, so creation must fail with 1 even though the password is valid.
  AdminResult result = runAdmin(args, "", withPassword);
  EXPECT_EQ(result.status, 1) << "the schema exists";
  EXPECT_EQ(result.err, "brindlecot-admin: " + identifier +
                            ": the database has a schema vqsystem already; it is left as it is\n");
  EXPECT_EQ(tree.db().query("select TrmNam from VQS1140TRM"), (std::vector<testing::Row>{{"KEEP"}}));

  const std::string pgpass = testTempPath("pgpass");
  // Wildcard host, port and database with the test user. Mode 0600 is needed because libpq ignores
  // a password file that group or others can read.
  testing::writeFile(pgpass, "*:*:*:" + user + ":" + password + "\n");
  ::chmod(pgpass.c_str(), 0600);
  const struct {
    std::string source;
    std::string input;
    std::map<std::string, std::string> env;
  } sources[] = {
      {"PGPASSWORD", "", withPassword},
      {"the password file", "", {{"PGPASSFILE", pgpass}}},
      {"standard input", password + "\n", {}},
  };
  for (const auto& s : sources) {
    // The schema is dropped before each source, so every run creates it afresh. The count on
    // VQS321BEW then proves that its tables exist.
    tree.db().exec("drop schema vqsystem cascade");
    result = runAdmin(args, s.input, s.env);
    EXPECT_EQ(result.status, 0) << s.source << ": " << result.err;
    EXPECT_EQ(result.out, "created the schema vqsystem with the import tool's tables in " + identifier + "\n");
    EXPECT_EQ(tree.db().query("select count(*) from VQS321BEW"), (std::vector<testing::Row>{{"0"}}))
        << s.source;
  }
  std::filesystem::remove(pgpass);

  tree.db().exec("drop schema vqsystem cascade");
  // --password is a usage error (2). With no password anywhere, or a wrong one on standard input,
  // the connect fails (1).
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
  } refusals[] = {
      {{"create-db", "--server", identifier, "--user", user, "--password", password}, "", 2},
      {args, "", 1},                  // no password anywhere
      {args, password + "x\n", 1},    // a wrong one
  };
  for (const auto& r : refusals) {
    result = runAdmin(r.args, r.input);
    EXPECT_EQ(result.status, r.status) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // None of the refused runs may leave a schema vqsystem behind.
  EXPECT_EQ(tree.db().query("select count(*) from pg_namespace where nspname = 'vqsystem'"),
            (std::vector<testing::Row>{{"0"}}));
}

#endif

}  // namespace
}  // namespace brindlecot
