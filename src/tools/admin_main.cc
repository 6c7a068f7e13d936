// brindlecot-admin: sets up what the import tool expects.
//   brindlecot-admin create-db <database file>
//   brindlecot-admin set-config <configuration file> <KEY> <clear value>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_writer.h"
#include "tools/admin.h"

namespace {

void printUsage() {
  std::fputs(
      "usage:\n"
      "  brindlecot-admin create-db <database file>\n"
      "      creates a new embedded database with the import tool's schema\n"
      "  brindlecot-admin set-config <configuration file> <KEY> <clear value>\n"
      "      writes or replaces one entry (LOGIN, PASS, NET8), enciphered\n",
      stderr);
}

int fail(const std::string& error) {
  std::fprintf(stderr, "brindlecot-admin: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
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
