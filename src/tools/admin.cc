/*
 * Creates an embedded SQLite database from the built-in schema, and vets one configuration entry
 * before it is written. Database creation refuses any existing path. When opening or running the
 * schema fails, it removes the file and its -wal and -shm companions. The entry check refuses an
 * over-long NET8 and warns about a key that matches LOGIN, PASS or NET8 only when letter case is
 * ignored.
 */
#include "tools/admin.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "base/text_util.h"

#include "platform/platform.h"

namespace brindlecot {
bool createEmbeddedDatabase(const std::string& path, std::string* error) {
  std::error_code ec;
  // symlink_status rather than status, so a symbolic link counts as existing even when its target
  // is missing, and nothing is created through it.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    *error = path + ": a file of that name exists already; it is left as it is";
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(platform::sqliteFileName(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  char* message = nullptr;
  // The schema runs only when the open succeeded; rc then carries whichever of the two steps
  // failed.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kEmbeddedSchemaSql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    *error = path + ": " + (message != nullptr ? message : db != nullptr ? sqlite3_errmsg(db) : "cannot open");
  }
  sqlite3_free(message);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) {
    // The handle is closed first, then everything the failed attempt may have left is removed.
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return false;
  }
  return true;
}

bool checkConfigEntry(std::string_view key, std::string_view clearValue, std::string* warning,
                      std::string* error) {
  warning->clear();
  // Counts bytes: 40 characters pass, 41 are refused.
  if (key == "NET8" && clearValue.size() > kMaxNet8Chars) {
    *error = "NET8 may hold at most " + std::to_string(kMaxNet8Chars) + " characters, this one has " +
             std::to_string(clearValue.size()) +
             "; the import would ignore it and use the embedded database. Nothing written";
    return false;
  }
  std::string upper(key);
  strToUpper(upper);
  constexpr std::array<std::string_view, 3> kImportKeys = {"LOGIN", "PASS", "NET8"};
  for (std::string_view importKey : kImportKeys) {
    // Warns only for an inexact match: "net8" upper-cases to NET8 and warns, NET8 itself does not,
    // and "LOGINX" matches nothing.
    if (key != importKey && upper == importKey) {
      *warning = "the import reads " + std::string(importKey) + ", not " + std::string(key) +
                 " (letter case counts); " + std::string(key) + " is written as asked";
    }
  }
  return true;
}

}  // namespace brindlecot
