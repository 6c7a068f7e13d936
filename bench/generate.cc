// brindlecot-bench-gen: synthetic input for the throughput benchmark.
//
//   brindlecot-bench-gen master [--terminals N] [--seed S] <out.sql>
//       master data of N terminals (default 200, named T0001 ...): terminals,
//       cost centres, key tables and the reader assignment of 32 readers per
//       terminal, as plain batched INSERTs without a schema name, so that
//       both the sqlite3 shell and psql (with search_path set) can load it.
//   brindlecot-bench-gen source <dta|40p|50p|62p> <records> [--terminal T]
//                        [--seed S] <out file>
//       a source file of exactly <records> records of one terminal (default
//       T0001) and prints what it holds on standard output:
//         records=<n> duplicates=<d> canteen=<c> rows=<r>
//       where rows is what a complete import stores in the movement table.
//
// Output is a function of the arguments alone. The bookings spread over six
// weeks of working days from Monday 2 March 2026, between 06:00 and 19:59;
// they come in time order, as a terminal writes them. Every booking (badge,
// time) is unique except for about 1 % exact copies of a booking shortly
// before it, as a terminal that sends a block again delivers them. Canteen
// bookings (about 3 %) never have a copy, so rows = records - duplicates -
// canteen.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brindlecot {
namespace {

constexpr int kReadersPerTerminal = 32;
constexpr int kTerminalsPerClient = 50;
constexpr int kCostCentresPerClient = 500;
constexpr int kKeys = 17;  // key codes 0-9 and A-G
constexpr int kBatchRows = 500;
constexpr int kWeeks = 6;
constexpr int kFirstSecond = 6 * 3600;
constexpr int kSecondsPerDay = 14 * 3600;  // 06:00:00 to 19:59:59
constexpr int kCopyWindow = 500;           // a copy repeats one of the last 500 bookings

// Function codes of the keys 0 to 16; key 0 is every terminal's default key.
constexpr std::string_view kFunctionCodes[kKeys] = {
    "KOM", "GEH", "DGA", "PAU", "ARZ", "SCH", "URL", "KRK", "FZA",
    "HOM", "SEM", "BER", "RZA", "RZE", "DRE", "DRA", "SON"};
constexpr std::string_view kDepartments[] = {
    "Verwaltung", "Produktion", "Lager",     "Versand",  "Montage",
    "Einkauf",    "Vertrieb",   "Entwicklung", "Qualitaet", "Instandhaltung"};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int usage() {
  std::fputs(
      "usage:\n"
      "  brindlecot-bench-gen master [--terminals N] [--seed S] <out.sql>\n"
      "  brindlecot-bench-gen source <dta|40p|50p|62p> <records> [--terminal T] [--seed S] "
      "<out file>\n",
      stderr);
  return 2;
}

bool parseNumber(std::string_view text, std::uint64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = number;
  return true;
}

std::string terminalName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "T%04d", number);
  return name;
}

// Rows of one table, written as INSERTs of kBatchRows rows each.
class BatchedInsert {
 public:
  BatchedInsert(std::FILE* out, std::string_view head) : out_(out), head_(head) {}
  ~BatchedInsert() { finish(); }

  void add(const std::string& values) {
    std::fputs(rows_ == 0 ? head_.c_str() : ",\n  ", out_);
    std::fputs(values.c_str(), out_);
    if (++rows_ == kBatchRows) finish();
  }

  void finish() {
    if (rows_ > 0) std::fputs(";\n", out_);
    rows_ = 0;
  }

 private:
  std::FILE* out_;
  std::string head_;
  int rows_ = 0;
};

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// Clients 1, 2, ... own 50 terminals each, with the licence 1, a key table
// numbered 10 * client and cost centres 1 to 500. A few terminals outside the
// benchmark's own are out of service (status 4 or 8).
void writeMaster(std::FILE* out, int terminals, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const int clients = (terminals + kTerminalsPerClient - 1) / kTerminalsPerClient;
  std::fputs("-- Master data of the throughput benchmark (generated).\nBEGIN;\n", out);
  {
    BatchedInsert insert(out, "INSERT INTO VQS1140TRM (TrmNam, TrmMnd, TrmLiz, TrmSta, TrmTas) VALUES\n  ");
    for (int t = 1; t <= terminals; ++t) {
      const int client = (t - 1) / kTerminalsPerClient + 1;
      std::string status = t % 37 == 0 ? "4" : t % 41 == 0 ? "8" : t % 3 == 0 ? "0" : "NULL";
      insert.add(format("('%s', %d, 1, %s, %d)", terminalName(t).c_str(), client, status.c_str(),
                        10 * client));
    }
  }
  {
    BatchedInsert insert(out, "INSERT INTO VQS112TTA (TtaFcd, TtaAps, TtaNum, TtaMnd, TtaDnc) VALUES\n  ");
    for (int client = 1; client <= clients; ++client) {
      for (int key = 0; key < kKeys; ++key) {
        insert.add(format("('%.*s', %d, %d, %d, %d)", 3, kFunctionCodes[key].data(), key,
                          10 * client, client, key == 0 ? 3 : 0));
      }
    }
  }
  {
    BatchedInsert insert(out, "INSERT INTO VQS120KID (KidKst, KidNum, KidMnd, KidLiz) VALUES\n  ");
    constexpr int kDepartmentCount = static_cast<int>(std::size(kDepartments));
    for (int client = 1; client <= clients; ++client) {
      for (int number = 1; number <= kCostCentresPerClient; ++number) {
        const std::string_view department = kDepartments[(number - 1) % kDepartmentCount];
        insert.add(format("('%.*s %04d', %d, %d, 1)", static_cast<int>(department.size()),
                          department.data(), number, number, client));
      }
    }
  }
  {
    BatchedInsert insert(out, "INSERT INTO VQS401ZLS (ZlsKst, ZlsTrm, ZlsLes) VALUES\n  ");
    std::uniform_int_distribution<int> costCentre(1, kCostCentresPerClient);
    for (int t = 1; t <= terminals; ++t) {
      for (int reader = 1; reader <= kReadersPerTerminal; ++reader) {
        insert.add(format("('%d', '%s', %d)", costCentre(random), terminalName(t).c_str(), reader));
      }
    }
  }
  std::fputs("COMMIT;\n", out);
}

// One booking before it is written in a format.
struct Booking {
  int day = 0;     // working day 0, 1, ... of the period
  int second = 0;  // second of the day
  std::uint32_t badge = 0;
  int reader = 1;  // 1 to 32
  int key = 0;     // 0 to 16
  int costCentre = 1;
  char code = '0';  // one-character code of the fixed formats
  int extra = 0;    // dta: 0 none, 1 "Kostenstelle=", 2 "VonBis="
  int lfn = 1;      // 62p: the terminal's own running number, 1 to 999
  bool canteen = false;
};

struct CalendarDay {
  int year, month, day;
};

// The working days of kWeeks weeks from Monday 2 March 2026.
std::vector<CalendarDay> workingDays() {
  static constexpr int kMonthLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<CalendarDay> days;
  CalendarDay date{2026, 3, 2};
  for (int i = 0; i < kWeeks * 7; ++i) {
    if (i % 7 < 5) days.push_back(date);
    if (++date.day > kMonthLength[date.month - 1]) {
      date.day = 1;
      ++date.month;
    }
  }
  return days;
}

// Key codes: coming and going most of the time, the other keys now and then.
int drawKey(std::mt19937_64& random) {
  const int draw = static_cast<int>(random() % 100);
  if (draw < 42) return 0;
  if (draw < 84) return 1;
  return 2 + draw % (kKeys - 2);
}

std::vector<Booking> uniqueBookings(std::size_t count, std::size_t days, std::mt19937_64& random) {
  const std::size_t badgeCount = std::clamp<std::size_t>(count / 50, 50, 25000);
  std::vector<std::uint32_t> badges;
  std::unordered_set<std::uint32_t> seenBadges;
  while (badges.size() < badgeCount) {
    const auto badge = static_cast<std::uint32_t>(10000 + random() % 9990000);
    if (seenBadges.insert(badge).second) badges.push_back(badge);
  }

  std::vector<Booking> bookings;
  bookings.reserve(count);
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(count);
  while (bookings.size() < count) {
    Booking booking;
    booking.day = static_cast<int>(random() % days);
    booking.second = kFirstSecond + static_cast<int>(random() % kSecondsPerDay);
    booking.badge = badges[random() % badges.size()];
    const std::uint64_t key =
        (static_cast<std::uint64_t>(booking.badge) * days + static_cast<std::uint64_t>(booking.day)) *
            86400 +
        static_cast<std::uint64_t>(booking.second);
    if (!seen.insert(key).second) continue;
    booking.reader = 1 + static_cast<int>(random() % kReadersPerTerminal);
    booking.key = drawKey(random);
    booking.costCentre = 1 + static_cast<int>(random() % kCostCentresPerClient);
    booking.code = static_cast<char>('0' + random() % 4);
    const int extra = static_cast<int>(random() % 100);
    booking.extra = extra < 5 ? 1 : extra < 7 ? 2 : 0;
    bookings.push_back(booking);
  }
  std::sort(bookings.begin(), bookings.end(), [](const Booking& a, const Booking& b) {
    if (a.day != b.day) return a.day < b.day;
    if (a.second != b.second) return a.second < b.second;
    return a.badge < b.badge;
  });
  return bookings;
}

class SourceWriter {
 public:
  SourceWriter(std::FILE* out, std::string_view type, std::string terminal)
      : out_(out), type_(type), terminal_(std::move(terminal)), days_(workingDays()) {}

  void write(const Booking& b) {
    const CalendarDay& date = days_[static_cast<std::size_t>(b.day)];
    const int hour = b.second / 3600, minute = b.second / 60 % 60, second = b.second % 60;
    const int year = date.year % 100;
    char badge[14];
    std::snprintf(badge, sizeof badge, "%08" PRIu32 "     ", b.badge);
    if (type_ == "dta") {
      writeDta(b, date, hour, minute, second);
    } else if (type_ == "40p") {
      static constexpr char kKeyCodes[] = "0123456789ABCDEFG";
      const char key = b.canteen ? 'K' : kKeyCodes[b.key];
      std::fprintf(out_, "%.13s%02d%02d%02d%02d%02d%02d%c%02d%c", badge, date.day, date.month,
                   year, hour, minute, second, key, b.reader, b.code);
    } else if (type_ == "50p") {
      std::fprintf(out_, "%02d%02d%02d%02d%02d%02d%.13s%07d", date.day, date.month, year, hour,
                   minute, second, badge, b.costCentre);
    } else {
      std::fprintf(out_, "%02d%02d%02d%02d%02d%02d%03d%02d%02d%.13s%c", date.day, date.month, year,
                   hour, minute, second, b.lfn, b.reader, b.key, badge, b.code);
    }
  }

 private:
  void writeDta(const Booking& b, const CalendarDay& date, int hour, int minute, int second) {
    char day[9];
    std::snprintf(day, sizeof day, "%04d%02d%02d", date.year, date.month, date.day);
    std::fprintf(out_, "%s,%d,%08" PRIu32 ",%s,%s%02d%02d%02d,", terminal_.c_str(), b.reader,
                 b.badge, day, day, hour, minute, second);
    if (b.canteen) {
      std::fprintf(out_, "K0%c,%s,SO=37136\r\n", '1' + b.code % 3, b.code == '1' ? "100" : "000");
      return;
    }
    std::fprintf(out_, "%.*s,000,SO=1", 3, kFunctionCodes[b.key].data());
    if (b.extra == 1) std::fprintf(out_, ",Kostenstelle=%d", b.costCentre);
    if (b.extra == 2) std::fputs(",VonBis=0800-1600", out_);
    std::fputs("\r\n", out_);
  }

  std::FILE* out_;
  std::string type_;
  std::string terminal_;
  std::vector<CalendarDay> days_;
};

struct SourceCounts {
  std::size_t records = 0, duplicates = 0, canteen = 0;
};

SourceCounts writeSource(std::FILE* out, std::string_view type, std::size_t records,
                         const std::string& terminal, std::uint64_t seed) {
  std::uint64_t typeSeed = seed;
  for (char c : type) typeSeed = typeSeed * 131 + static_cast<unsigned char>(c);
  std::mt19937_64 random(typeSeed);
  const std::vector<CalendarDay> days = workingDays();

  SourceCounts counts;
  counts.duplicates = records / 100;
  const std::size_t uniqueCount = records - counts.duplicates;
  std::vector<Booking> bookings = uniqueBookings(uniqueCount, days.size(), random);
  // The terminal counts its bookings itself, 001 to 999; a copy repeats the
  // number of the booking it copies.
  for (std::size_t i = 0; i < bookings.size(); ++i) bookings[i].lfn = static_cast<int>(i % 999) + 1;
  // Canteen bookings exist in dta and 40p only; never the first booking, so
  // that every copy has an ordinary booking to repeat.
  if (type == "dta" || type == "40p") {
    for (std::size_t i = 1; i < bookings.size(); ++i) {
      if (random() % 100 < 3) {
        bookings[i].canteen = true;
        ++counts.canteen;
      }
    }
  }

  // Which of the output positions (never the first) are copies.
  std::vector<bool> isCopy(records, false);
  for (std::size_t placed = 0; placed < counts.duplicates;) {
    const std::size_t position = 1 + random() % (records - 1);
    if (!isCopy[position]) {
      isCopy[position] = true;
      ++placed;
    }
  }

  SourceWriter writer(out, type, terminal);
  std::vector<std::size_t> recent;  // indexes of the last ordinary bookings written
  std::size_t next = 0;
  for (std::size_t position = 0; position < records; ++position) {
    if (isCopy[position]) {
      const std::size_t window = std::min<std::size_t>(recent.size(), kCopyWindow);
      writer.write(bookings[recent[recent.size() - 1 - random() % window]]);
      continue;
    }
    const Booking& booking = bookings[next];
    writer.write(booking);
    if (!booking.canteen) {
      recent.push_back(next);
      if (recent.size() > 4 * kCopyWindow) recent.erase(recent.begin(), recent.end() - kCopyWindow);
    }
    ++next;
  }
  counts.records = records;
  return counts;
}

File openOutput(const std::string& path) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) std::fprintf(stderr, "brindlecot-bench-gen: cannot write %s\n", path.c_str());
  return file;
}

bool closeOutput(File file, const std::string& path) {
  const bool ok = std::ferror(file.get()) == 0 && std::fclose(file.release()) == 0;
  if (!ok) std::fprintf(stderr, "brindlecot-bench-gen: write error on %s\n", path.c_str());
  return ok;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  std::vector<std::string> positional;
  std::uint64_t seed = 1, terminals = 200;
  std::string terminal = "T0001";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--seed" && hasValue) {
      if (!parseNumber(args[++i], &seed)) return usage();
    } else if (arg == "--terminals" && hasValue) {
      if (!parseNumber(args[++i], &terminals) || terminals == 0 || terminals > 9999) return usage();
    } else if (arg == "--terminal" && hasValue) {
      terminal = args[++i];
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }

  if (args[0] == "master" && positional.size() == 1) {
    File out = openOutput(positional[0]);
    if (!out) return 1;
    writeMaster(out.get(), static_cast<int>(terminals), seed);
    return closeOutput(std::move(out), positional[0]) ? 0 : 1;
  }
  if (args[0] != "source" || positional.size() != 3) return usage();
  const std::string& type = positional[0];
  std::uint64_t records = 0;
  if (type != "dta" && type != "40p" && type != "50p" && type != "62p") return usage();
  if (!parseNumber(positional[1], &records) || records < 2) return usage();
  File out = openOutput(positional[2]);
  if (!out) return 1;
  std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 20);
  SourceCounts counts = writeSource(out.get(), type, records, terminal, seed);
  if (!closeOutput(std::move(out), positional[2])) return 1;
  std::printf("records=%zu duplicates=%zu canteen=%zu rows=%zu\n", counts.records,
              counts.duplicates, counts.canteen,
              counts.records - counts.duplicates - counts.canteen);
  return 0;
}

}  // namespace
}  // namespace brindlecot

int main(int argc, char** argv) {
  return brindlecot::run(std::vector<std::string>(argv + 1, argv + argc));
}
