// The import path from a source file's bytes to stored rows, for the
// libFuzzer harnesses of the readers.
//
// ImportHarness sets up, once per process, a temporary embedded database with
// the schema and a small set of master data for terminal kTerminal (plain and
// awkward entries: NULLs, texts longer than a column, non-ASCII texts, rows
// that occur twice). importOnce() writes one input to a temporary source file
// and runs it the way a run does: open the file in its type's mode, check its
// content, open a session and the booking store, hand the file to the real
// reader of the type. Console lines go to the null device with debug mode on
// (so every console line is formatted), the run log is never enabled. The
// session is dropped without a commit, so every input starts on the same
// master data and an empty movement table, and memory stays flat.
//
// After the reader an input must leave:
//   - no report held back (every insert's outcome was delivered),
//   - no more stored rows than the file has records (a record is never
//     stored in pieces),
//   - no result that only a fault of the tool can give: a value wider than
//     its column, a statement the schema refuses, a failure without a code.
// A broken invariant, or a setup that fails, aborts with a message on
// standard error, which libFuzzer reports as a finding.
#ifndef BRINDLECOT_FUZZ_IMPORT_HARNESS_H_
#define BRINDLECOT_FUZZ_IMPORT_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct sqlite3;

namespace brindlecot {

struct SourceType;

namespace fuzz {

inline constexpr std::string_view kTerminal = "BDE6251";

class ImportHarness {
 public:
  // Sets up the database for the source type with code `typeCode` ("DTA",
  // "40P", ...). Aborts when the type is unknown or the setup fails.
  explicit ImportHarness(std::string_view typeCode);
  // Removes the temporary files.
  ~ImportHarness();
  ImportHarness(const ImportHarness&) = delete;
  ImportHarness& operator=(const ImportHarness&) = delete;

  // Runs one input through the reader and checks what it left.
  void importOnce(std::string_view bytes);

 private:
  void writeSource(std::string_view bytes);
  // The most rows that `bytes` can give: one per record.
  std::size_t maxRows(std::string_view bytes) const;

  const SourceType* type_;
  std::string dir_;
  std::string databasePath_;
  std::string sourcePath_;
  sqlite3* keeper_ = nullptr;  // keeps the database open between inputs
  std::FILE* console_ = nullptr;
};

}  // namespace fuzz
}  // namespace brindlecot

#endif  // BRINDLECOT_FUZZ_IMPORT_HARNESS_H_
