#include "tools/admin.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/platform.h"

namespace brindlecot {

bool createEmbeddedDatabase(const std::string& path, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    *error = path + ": a file of that name exists already; it is left as it is";
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(platform::sqliteFileName(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  char* message = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kEmbeddedSchemaSql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    *error = path + ": " + (message != nullptr ? message : db != nullptr ? sqlite3_errmsg(db) : "cannot open");
  }
  sqlite3_free(message);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) {
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return false;
  }
  return true;
}

}  // namespace brindlecot
