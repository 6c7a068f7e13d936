// The embedded backend: one SQLite database file.
//
// The tables live in the file's main schema; the schema step maps the
// statements' "VQSYSTEM." onto it. The file must exist: a missing file, or
// an empty path, fails with -12154; the import tool never creates a database,
// and a path is always a file's (never one of SQLite's in-memory or
// temporary databases). The run's
// transaction is begun IMMEDIATE, so a second run on the same file waits
// (up to kLockWaitMs, backend.h) for the first one's commit instead of failing.
// Declared foreign keys are enforced. A failure that Oracle has no number
// for is Status::kSqliteFailureBase minus SQLite's primary result code.
//
// The file keeps its rollback journal (a database still in WAL mode is
// switched back when the run has it to itself), so that another user reads
// it with read rights alone. A file this process cannot write fails the
// open with -20108 (SQLITE_READONLY) before anything is read or created
// beside it.
#ifndef BRINDLECOT_SQLHLP_SQLITE_SQLITE_BACKEND_H_
#define BRINDLECOT_SQLHLP_SQLITE_SQLITE_BACKEND_H_

#include <memory>
#include <string>

#include "SQLHlp/backend.h"

namespace brindlecot {

// Opens the database file at `path`.
Status openSqliteBackend(const std::string& path, std::unique_ptr<Backend>* out);

// The Status for a SQLite result code (extended codes understood).
Status sqliteStatus(int resultCode, const char* message);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_SQLITE_SQLITE_BACKEND_H_
