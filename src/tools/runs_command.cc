#include <memory>
#include <string_view>
#include <vector>

#include "run/input_file.h"
#include "run/run_record.h"
#include "run/text_util.h"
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

bool isDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The options after "runs"; false when they do not parse.
bool parseFilter(std::span<const std::string> options, RunsFilter* filter) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--failed") {
      filter->failedOnly = true;
    } else if (options[i] == "--since" && i + 1 < options.size() && isDate(options[i + 1])) {
      filter->since = options[++i];
    } else {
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

void printTable(const std::vector<RunRecord>& records, std::FILE* out) {
  const char* format = "%-25s %4s %-8s %-12s %8s %8s %8s %8s %8s %9s %-8s %s\n";
  std::fprintf(out, format, "start", "exit", "type", "terminal", "read", "stored", "dupl.",
               "malf.", "failed", "first err", "backend", "source");
  for (const RunRecord& r : records) {
    const std::string firstFailure = r.firstFailure ? std::to_string(*r.firstFailure) : "-";
    std::fprintf(out, format, r.start.c_str(), std::to_string(r.exitStatus).c_str(),
                 r.type.c_str(), r.terminal.c_str(), std::to_string(r.read).c_str(),
                 std::to_string(r.stored).c_str(), std::to_string(r.duplicates).c_str(),
                 std::to_string(r.malformed).c_str(), std::to_string(r.failed).c_str(),
                 firstFailure.c_str(), r.backend.c_str(), r.source.c_str());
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
  if (!parseFilter(args.subspan(1), &filter)) {
    std::fputs("usage: brindlecot-admin runs [--since YYYY-MM-DD] [--failed]\n", stderr);
    return 2;
  }
  std::vector<RunRecord> records;
  int unreadable = 0;
  readRecords(paths.runRecordsBackup, filter, &records, &unreadable);
  readRecords(paths.runRecords, filter, &records, &unreadable);
  if (records.empty()) {
    std::fprintf(out, "no runs recorded in %s\n", paths.runRecords.c_str());
  } else {
    printTable(records, out);
  }
  if (unreadable > 0) std::fprintf(out, "skipped, being no run record: %d line(s)\n", unreadable);
  return 0;
}

}  // namespace brindlecot
