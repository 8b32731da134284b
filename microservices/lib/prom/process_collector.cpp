/*
 * Turns /proc text into metric families in seconds, bytes and counts. Each reader gives nullopt
 * when its source cannot be opened or parsed, and collect() returns at the first such result, so
 * the order of the calls decides which families survive. File paths come from the collector's
 * sources, whereas the tick rate, page size and descriptor limit are asked of the system. Nothing
 * is kept between collects.
 */
#include "prom/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace prom {
namespace {

// describe() and collect() both take their help texts from these constants, so a family is
// declared and reported with the same words.
constexpr const char* kCpuHelp = "Total user and system CPU time spent in seconds.";
constexpr const char* kOpenFdsHelp = "Number of open file descriptors.";
constexpr const char* kMaxFdsHelp = "Maximum number of open file descriptors.";
constexpr const char* kVirtualHelp = "Virtual memory size in bytes.";
constexpr const char* kVirtualMaxHelp = "Maximum amount of virtual memory available in bytes.";
constexpr const char* kResidentHelp = "Resident memory size in bytes.";
constexpr const char* kStartHelp = "Start time of the process since unix epoch in seconds.";

// Reads to the end of the stream rather than by file size, as files under /proc commonly report a
// size of 0. A file that cannot be opened gives nullopt; an empty one gives an empty string, which
// the callers reject when they parse it.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

// CPU time is user plus system time; the start is a Unix time without its fraction.
struct Times {
  double cpuSeconds;
  double startSeconds;
};

// /proc/<pid>/stat: the command name is in parentheses and may hold blanks, so fields are counted
// from the last ')'. After it come field 3 (state) onward; utime, stime and starttime are fields
// 14, 15 and 22, in clock ticks (starttime counted from boot).
std::optional<Times> readTimes(const ProcessCollector::Sources& src) {
  auto stat = readFile(src.self + "/stat");
  auto system = readFile(src.systemStat);
  if (!stat || !system) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // f[0] is field 3, so field n is f[n - 3]: utime is f[11], stime f[12] and starttime f[19],
  // which takes at least 20 entries.
  if (f.size() < 20) return std::nullopt;

  std::optional<double> bootTime;
  std::istringstream lines(*system);
  for (std::string line; std::getline(lines, line);) {
    // The prefix "btime " is six characters long, so the number begins at offset 6.
    if (line.starts_with("btime ")) bootTime = std::strtod(line.c_str() + 6, nullptr);
  }
  long ticks = sysconf(_SC_CLK_TCK);
  // ticks is a divisor below, and sysconf returns -1 on failure.
  if (!bootTime || ticks <= 0) return std::nullopt;
  try {
    // stod throws when a field is not a number or is out of range; the catch turns that into a
    // failed read.
    double utime = std::stod(f[11]), stime = std::stod(f[12]), start = std::stod(f[19]);
    // At 100 ticks a second, utime 300 and stime 100 give 4 s. A boot time of 1700000000 and a
    // start of 250 ticks give 1700000002.5, cut to 1700000002. The tick values are doubles, so the
    // divisions keep their fractions until floor.
    return Times{(utime + stime) / ticks, std::floor(*bootTime + start / ticks)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Memory {
  double virtualBytes;
  double residentBytes;
};

// /proc/<pid>/statm: total program size (VmSize) and resident set size, in pages.
std::optional<Memory> readMemory(const ProcessCollector::Sources& src) {
  auto statm = readFile(src.self + "/statm");
  if (!statm) return std::nullopt;
  std::istringstream in(*statm);
  double size = 0, resident = 0;
  // Fewer than two leading numbers count as a failed read, so zeros are not reported as memory
  // use.
  if (!(in >> size >> resident)) return std::nullopt;
  double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, a size of 100 becomes 409600 bytes.
  return Memory{size * page, resident * page};
}

// File descriptors of the process, not to be confused with Descriptor, which declares a metric
// family.
struct Descriptors {
  double open;
  double max;
};

std::optional<Descriptors> readDescriptors(const ProcessCollector::Sources& src) {
  std::error_code ec;
  // With an error_code a missing or unreadable directory is reported through ec instead of an
  // exception.
  std::filesystem::directory_iterator it(src.self + "/fd", ec);
  if (ec) return std::nullopt;
  double open = 0;
  for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    ++open;
  }
  // The limit is that of the calling process, even when the sources point at prepared files.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return Descriptors{open, static_cast<double>(limit.rlim_cur)};
}

// Appends a family holding one series without labels; families already in out stay untouched.
void addValue(std::vector<MetricFamilySnapshot>& out, const char* name, const char* help, MetricType type,
              double value) {
  MetricSnapshot series;
  series.value = value;
  out.push_back({name, help, type, {std::move(series)}});
}

}  // namespace

// Reads no files, so the declaration is the same even when a collect reports fewer families.
std::vector<Descriptor> ProcessCollector::describe() const {
  return {
      {"process_cpu_seconds_total", kCpuHelp, MetricType::counter, {}},
      {"process_open_fds", kOpenFdsHelp, MetricType::gauge, {}},
      {"process_max_fds", kMaxFdsHelp, MetricType::gauge, {}},
      {"process_virtual_memory_bytes", kVirtualHelp, MetricType::gauge, {}},
      {"process_virtual_memory_max_bytes", kVirtualMaxHelp, MetricType::gauge, {}},
      {"process_resident_memory_bytes", kResidentHelp, MetricType::gauge, {}},
      {"process_start_time_seconds", kStartHelp, MetricType::gauge, {}},
  };
}

void ProcessCollector::collect(std::vector<MetricFamilySnapshot>& out) const {
  auto times = readTimes(sources_);
  if (!times) return;
  addValue(out, "process_start_time_seconds", kStartHelp, MetricType::gauge, times->startSeconds);
  addValue(out, "process_cpu_seconds_total", kCpuHelp, MetricType::counter, times->cpuSeconds);

  auto memory = readMemory(sources_);
  if (!memory) return;
  addValue(out, "process_virtual_memory_bytes", kVirtualHelp, MetricType::gauge, memory->virtualBytes);
  addValue(out, "process_resident_memory_bytes", kResidentHelp, MetricType::gauge, memory->residentBytes);

  auto fds = readDescriptors(sources_);
  // The four families appended above stay in out, so an unreadable descriptor directory costs only
  // the last two.
  if (!fds) return;
  addValue(out, "process_open_fds", kOpenFdsHelp, MetricType::gauge, fds->open);
  addValue(out, "process_max_fds", kMaxFdsHelp, MetricType::gauge, fds->max);
}

}  // namespace prom
