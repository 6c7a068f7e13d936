// brindlecot-admin: sets up what the import tool expects.
//   brindlecot-admin create-db <database file>
//   brindlecot-admin create-db --server <identifier> [--user <name>] [--password <password>]
//   brindlecot-admin set-config <configuration file> <KEY> <clear value>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_writer.h"
#include "tools/admin.h"
#include "tools/run_commands.h"

namespace {

void printUsage() {
  std::fputs(
      "usage:\n"
      "  brindlecot-admin create-db <database file>\n"
      "      creates a new embedded database with the import tool's schema\n"
#ifdef BRINDLECOT_WITH_POSTGRES
      "  brindlecot-admin create-db --server <host[:port]/dbname | service>\n"
      "                   [--user <name>] [--password <password>]\n"
      "      creates the schema vqsystem with the import tool's tables in a\n"
      "      PostgreSQL database; without --password, libpq's PGPASSWORD or\n"
      "      ~/.pgpass is used\n"
#endif
      "  brindlecot-admin set-config <configuration file> <KEY> <clear value>\n"
      "      writes or replaces one entry (LOGIN, PASS, NET8), enciphered\n",
      stderr);
}

int fail(const std::string& error) {
  std::fprintf(stderr, "brindlecot-admin: %s\n", error.c_str());
  return 1;
}

#ifdef BRINDLECOT_WITH_POSTGRES
// create-db --server <identifier> [--user <name>] [--password <password>]:
// the arguments after "create-db"; 2 when they do not parse.
int createOnServer(const std::vector<std::string>& args) {
  std::string identifier, user, password;
  bool haveServer = false;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return 2;
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--server") {
      identifier = value;
      haveServer = true;
    } else if (option == "--user") {
      user = value;
    } else if (option == "--password") {
      password = value;
    } else {
      return 2;
    }
  }
  if (!haveServer) return 2;
  std::string error;
  if (!brindlecot::createServerSchema(identifier, user, password, &error)) return fail(error);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (int status = brindlecot::dispatchRunCommand(args); status >= 0) return status;
  std::string error;
  if (args.size() >= 2 && args[0] == "create-db" && args[1].starts_with("--")) {
#ifdef BRINDLECOT_WITH_POSTGRES
    int status = createOnServer(std::vector<std::string>(args.begin() + 1, args.end()));
    if (status != 2) return status;
#endif
    printUsage();
    return 2;
  }
  if (args.size() == 2 && args[0] == "create-db") {
    if (!brindlecot::createEmbeddedDatabase(args[1], &error)) return fail(error);
    return 0;
  }
  if (args.size() == 4 && args[0] == "set-config") {
    if (!brindlecot::writeIniEntry(args[1], args[2], args[3], &error)) return fail(error);
    return 0;
  }
  printUsage();
  return 2;
}
