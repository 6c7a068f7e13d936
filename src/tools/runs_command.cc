// The administration command's table of the import's run records
// (run_commands.h), with the filters --since and --failed.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/input_file.h"
#include "run/run_record.h"
#include "base/text_util.h"
#include "tools/display_text.h"
#include "tools/run_commands.h"

namespace brindlecot {
namespace {

struct RunsFilter {
  std::string since;  // YYYY-MM-DD; empty: every day
  bool failedOnly = false;

  bool admits(const RunRecord& record) const {
    if (failedOnly && record.exitStatus == 0) return false;
    return since.empty() || record.start.substr(0, since.size()) >= since;
  }
};

// A day as YYYY-MM-DD, month 01 to 12 and day 01 to 31.
bool isDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int month = leadingInt(text.substr(5, 2));
  const int day = leadingInt(text.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The options after "runs"; false, with `problem` filled, when they do not parse.
bool parseFilter(std::span<const std::string> options, RunsFilter* filter, std::string* problem) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--failed") {
      filter->failedOnly = true;
    } else if (options[i] == "--since" && i + 1 >= options.size()) {
      *problem = "--since needs a day, such as 2026-12-01";
      return false;
    } else if (options[i] == "--since" && !isDate(options[i + 1])) {
      *problem = "--since takes a day as YYYY-MM-DD (such as 2026-12-01), not '" +
                 displayText(options[i + 1]) + "'";
      return false;
    } else if (options[i] == "--since") {
      filter->since = options[++i];
    } else {
      *problem = "runs does not know '" + displayText(options[i]) + "'";
      return false;
    }
  }
  return true;
}

// Adds the records of the file `path` that `filter` admits; counts the lines
// that are no record. Only a regular file is read: a FIFO or device in its
// place could hold the command or never end.
void readRecords(const std::string& path, const RunsFilter& filter, std::vector<RunRecord>* records,
                 int* unreadable) {
  const std::unique_ptr<InputFile> in = InputFile::Open(path, InputFile::Mode::kBinary);
  if (in == nullptr) return;
  constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
  std::string line;
  RunRecord record;
  while (in->readLine(kNoLimit, &line)) {
    if (line.back() == '\n') line.pop_back();
    if (line.empty()) continue;
    if (!parseRunRecord(line, &record)) {
      ++*unreadable;
    } else if (filter.admits(record)) {
      records->push_back(record);
    }
  }
}

// Each record as one line of the table: every count, the first codes, and
// the database's message of a failed connect or commit on a line of its own.
void printTable(const std::vector<RunRecord>& records, std::FILE* out) {
  const char* format = "%-25s %4s %-4s %-12s %7s %7s %6s %6s %7s %7s %7s %7s %7s %9s %9s %-8s %s\n";
  std::fprintf(out, format, "start", "exit", "type", "terminal", "read", "stored", "dupl.", "malf.",
               "canteen", "no type", "no kst", "failed", "lookup", "first err", "lookup err",
               "backend", "source");
  auto code = [](const std::optional<int>& c) { return c ? std::to_string(*c) : std::string("-"); };
  for (const RunRecord& r : records) {
    std::fprintf(out, format, displayText(r.start).c_str(), std::to_string(r.exitStatus).c_str(),
                 displayText(r.type).c_str(), displayText(r.terminal).c_str(),
                 std::to_string(r.read).c_str(), std::to_string(r.stored).c_str(),
                 std::to_string(r.duplicates).c_str(), std::to_string(r.malformed).c_str(),
                 std::to_string(r.canteen).c_str(), std::to_string(r.bookingTypeNotFound).c_str(),
                 std::to_string(r.costCentreNotFound).c_str(), std::to_string(r.failed).c_str(),
                 std::to_string(r.lookupFailures).c_str(), code(r.firstFailure).c_str(),
                 code(r.firstLookupFailure).c_str(), displayText(r.backend).c_str(),
                 displayText(r.source).c_str());
    if (!r.failureMessage.empty()) {
      std::fprintf(out, "    the database said: %s\n", displayText(r.failureMessage).c_str());
    }
  }
}

}  // namespace

int dispatchRunCommand(std::span<const std::string> args) {
  if (args.empty()) return -1;
  const ProductPaths paths = productPathsUnder(workDirRoot());
  if (args[0] == "check") return checkCommand(args, paths, stdout);
  if (args[0] == "runs") return runsCommand(args, paths, stdout);
  return -1;
}

int runsCommand(std::span<const std::string> args, const ProductPaths& paths, std::FILE* out) {
  RunsFilter filter;
  std::string problem;
  if (!parseFilter(args.subspan(1), &filter, &problem)) {
    std::fprintf(stderr, "brindlecot-admin: %s\nusage: brindlecot-admin runs [--since YYYY-MM-DD] [--failed]\n",
                 problem.c_str());
    return 2;
  }
  // Without the log folder no run can be recorded at all.
  const std::filesystem::path folder = std::filesystem::path(paths.runRecords).parent_path();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(out,
                 "the log folder %s does not exist: the import writes neither its run log nor its "
                 "run records there until it is created\n",
                 displayText(folder.string()).c_str());
    return 1;
  }
  std::vector<RunRecord> records;
  int unreadable = 0;
  readRecords(paths.runRecordsBackup, filter, &records, &unreadable);
  readRecords(paths.runRecords, filter, &records, &unreadable);
  if (records.empty()) {
    std::fprintf(out, "no runs recorded in %s\n", displayText(paths.runRecords).c_str());
  } else {
    printTable(records, out);
  }
  if (unreadable > 0) std::fprintf(out, "skipped, being no run record: %d line(s)\n", unreadable);
  return 0;
}

}  // namespace brindlecot
