// brindlecot-admin: sets up what the import tool expects. One subcommand per
// call (see kUsage); each says in one line on standard output what it did,
// and ends with 0 on success, 1 when the task failed, 2 on a usage error.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_writer.h"
#include "platform/platform.h"
#ifdef BRINDLECOT_WITH_POSTGRES
#include "SQLHlp/postgres/pg_backend.h"
#include "SQLHlp/server_backend.h"
#endif
#include "tools/admin.h"
#include "tools/run_commands.h"
#include "tools/secret_input.h"

namespace {

using Args = std::vector<std::string>;

// The server form of create-db appears only in builds with the PostgreSQL backend; this text
// follows every usage error on standard error.
constexpr char kUsage[] =
    "usage:\n"
    "  brindlecot-admin create-db <database file>\n"
    "      creates a new embedded database with the import tool's schema\n"
#ifdef BRINDLECOT_WITH_POSTGRES
    "  brindlecot-admin create-db --server <host[:port]/dbname | service> [--user <name>]\n"
    "      creates the schema vqsystem with the import tool's tables in a\n"
    "      PostgreSQL database; the password comes from PGPASSWORD, the\n"
    "      password file (~/.pgpass) or, when the server asks for it, from\n"
    "      standard input\n"
#endif
    "  brindlecot-admin set-config <configuration file> <KEY> [<clear value>]\n"
    "      writes or replaces one entry (LOGIN, PASS, NET8), enciphered; without\n"
    "      a value, the value is read from standard input (no echo on a\n"
    "      terminal). PASS is only read from standard input\n"
    "  brindlecot-admin check <Quelle> <Typ> <Terminal>\n"
    "      a dry run of the import in its working directory: names the database\n"
    "      and the terminal's master data, reads and completes every record\n"
    "      against that database, reports each record's outcome, and stores\n"
    "      nothing; 0 when every record would be stored whole (or is a\n"
    "      duplicate), 1 otherwise (also when master data would be missing)\n"
    "  brindlecot-admin runs [--since YYYY-MM-DD] [--failed]\n"
    "      the record of every import run, as a table with every count\n"
    "  brindlecot-admin --help\n"
    "      prints this text\n";

// Exit status 1: the task itself failed.
int fail(const std::string& error) {
  std::fprintf(stderr, "brindlecot-admin: %s\n", error.c_str());
  return 1;
}

// Exit status 2: prints the problem line, then the whole usage text.
int usageError(const std::string& problem) {
  std::fprintf(stderr, "brindlecot-admin: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

#ifdef BRINDLECOT_WITH_POSTGRES
// create-db --server <identifier> [--user <name>]: `args` are the
// arguments after "create-db".
int createOnServer(const Args& args) {
  std::string identifier, user;
  bool haveServer = false;
  // Options are read in pairs, each name followed by its value.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    // Checked before the value test, so --password is refused even when it is the last argument.
    if (option == "--password") {
      return usageError(
          "--password is not taken: a command line is visible to every local user. Set "
          "PGPASSWORD, use the password file (~/.pgpass), or type it when asked");
    }
    // Catches a name given as the last argument with no value after it, such as a trailing
    // "--user".
    if (i + 1 >= args.size()) return usageError(option + " needs a value");
    if (option == "--server") {
      identifier = args[i + 1];
      haveServer = true;
    } else if (option == "--user") {
      user = args[i + 1];
    } else {
      return usageError("create-db does not know the option " + option);
    }
  }
  // --user is optional; an empty user leaves the choice of login to libpq.
  if (!haveServer) return usageError("create-db needs --server <identifier>");
  std::string error;
  // Captures user by reference, so the prompt names the user that was parsed. It is called only
  // when the server wants a password that none of libpq's own sources holds.
  auto prompt = [&user](std::string* password) {
    return brindlecot::readSecretLine(
        "Password for " + (user.empty() ? std::string("the default user") : user) + ": ", password);
  };
  // An empty password lets PGPASSWORD or the password file answer first; the prompt comes second.
  if (!brindlecot::createServerSchema(identifier, user, "", &error, prompt)) return fail(error);
  std::printf("created the schema vqsystem with the import tool's tables in %s\n", identifier.c_str());
  return 0;
}
#endif

int createDb(const Args& args) {
  // Any first argument that starts with "--" selects the server form, so such an argument is never
  // taken as a file name.
  if (!args.empty() && args[0].starts_with("--")) {
#ifdef BRINDLECOT_WITH_POSTGRES
    return createOnServer(args);
#else
    return usageError("this build has no server backend");
#endif
  }
  // The embedded form takes exactly one path.
  if (args.size() != 1) return usageError("create-db takes one database file");
  std::string error;
  if (!brindlecot::createEmbeddedDatabase(args[0], &error)) return fail(error);
  std::printf("created the embedded database %s with the import tool's tables\n", args[0].c_str());
  return 0;
}

int setConfig(const Args& args) {
  if (args.size() != 2 && args.size() != 3) {
    return usageError("set-config takes a configuration file, a key and, except for PASS, a value");
  }
  const std::string& path = args[0];
  const std::string& key = args[1];
  std::string value;
  // A value on the command line is taken for every key except PASS.
  if (args.size() == 3) {
    if (key == "PASS") {
      return usageError(
          "PASS is not taken from the command line, which every local user can see; "
          "leave the value out and give it on standard input");
    }
    value = args[2];
  } else if (!brindlecot::readSecretLine("Value of " + key + ": ", &value)) {
    return fail("no value for " + key + " on standard input; nothing written");
  }
  std::string warning, error;
  // The check comes before the write, so a refused entry leaves the file exactly as it was.
  if (!brindlecot::checkConfigEntry(key, value, &warning, &error)) return fail(error);
  if (!warning.empty()) std::fprintf(stderr, "brindlecot-admin: warning: %s\n", warning.c_str());
  if (!brindlecot::writeIniEntry(path, key, value, &error)) return fail(error);
  std::printf("wrote the entry %s, enciphered, to %s\n", key.c_str(), path.c_str());
  // Checked after the write; the file's mode is only reported, never changed.
  if (brindlecot::platform::readableByOthers(path)) {
    std::fprintf(stderr,
                 "brindlecot-admin: warning: %s is readable by every local user, who can recover "
                 "the enciphered password from it; its mode is left as it is (chmod o-r when the "
                 "product's other programs do not need it)\n",
                 path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef BRINDLECOT_WITH_POSTGRES
  // The server backend is linked in (create-db needs it), so no module is loaded.
  brindlecot::useLinkedServerBackend(brindlecot::openPostgresBackend);
#endif
  // Holds the subcommand as its first element; rest drops it for the local handlers.
  const Args args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no subcommand given");
  const std::string& command = args[0];
  const Args rest(args.begin() + 1, args.end());
  // The run commands get the whole argument list. A negative status means they did not take the
  // subcommand, so the local subcommands are tried next.
  if (int status = brindlecot::dispatchRunCommand(args); status >= 0) return status;
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "create-db") return createDb(rest);
  if (command == "set-config") return setConfig(rest);
  return usageError("unknown subcommand '" + command + "'");
}
