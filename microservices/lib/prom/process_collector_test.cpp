/*
 * Tests the process metrics against the live process, where mostly bounds and relations can be
 * checked, and against a prepared directory tree, where the values are known. Results are looked
 * up by family name, so the order of reporting does not matter. The prepared tree is also damaged
 * one piece at a time to see which families remain. A last test covers the runtime collector and
 * compares what it reports with what it declares.
 */
#include "prom/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "prom/runtime_collector.h"

namespace prom {
namespace {

namespace fs = std::filesystem;

// Families of the same name would collapse into one entry, the later replacing the earlier, so a
// size check on the map counts distinct names.
std::map<std::string, MetricFamilySnapshot> collectByName(const Collector& c) {
  std::vector<MetricFamilySnapshot> out;
  c.collect(out);
  std::map<std::string, MetricFamilySnapshot> byName;
  for (auto& f : out) byName[f.name] = std::move(f);
  return byName;
}

// NaN stands for a family that is absent or does not have exactly one series. It compares false
// with every number, so the equality and ordering checks on the result fail by themselves, without
// a separate check for presence.
double valueOf(const std::map<std::string, MetricFamilySnapshot>& families, const std::string& name) {
  auto it = families.find(name);
  if (it == families.end() || it->second.metrics.size() != 1) return std::nan("");
  return it->second.metrics[0].value;
}

TEST(ProcessCollectorTest, ReportsThisProcess) {
  auto families = collectByName(ProcessCollector());
  // Two families from each of the three reads.
  ASSERT_EQ(families.size(), 6u);
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double start = valueOf(families, "process_start_time_seconds");
  EXPECT_EQ(start, std::floor(start));  // whole seconds
  EXPECT_LE(start, now);
  // Assumes the test process started within the last hour, which catches a start counted from boot
  // instead of from the epoch.
  EXPECT_GT(start, now - 3600);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(valueOf(families, "process_max_fds"), static_cast<double>(limit.rlim_cur));
  // Standard input, output and error are normally open, hence at least 3.
  EXPECT_GE(valueOf(families, "process_open_fds"), 3);
  EXPECT_GT(valueOf(families, "process_resident_memory_bytes"), 0);
  EXPECT_GE(valueOf(families, "process_virtual_memory_bytes"), valueOf(families, "process_resident_memory_bytes"));
  EXPECT_GE(valueOf(families, "process_cpu_seconds_total"), 0);
  EXPECT_EQ(families["process_cpu_seconds_total"].type, MetricType::counter);
  EXPECT_FALSE(families["process_cpu_seconds_total"].metrics[0].created.has_value());
}

// A prepared copy of the files the collector reads, with known contents.
class FakeProc {
 public:
  // The process id in the path keeps test processes that run at the same time apart, and anything
  // left there is cleared first. Two instances within one process would share the directory, so
  // only one may live at a time.
  FakeProc() : root_(fs::temp_directory_path() / ("prom_proc_" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "self" / "fd");
    write("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 7\n");
    // Ticks are computed from the system's own rate because the collector divides by that rate;
    // with fixed numbers the expected seconds would hold on some systems only.
    long tick = sysconf(_SC_CLK_TCK);
    // utime 3 s and stime 1 s in ticks; started 2.5 s after boot. The name holds ") (" on purpose.
    write("self/stat", "42 (a) (b) S 1 42 42 0 -1 4194560 100 0 0 0 " + std::to_string(3 * tick) + " " +
                           std::to_string(tick) + " 0 0 20 0 1 0 " + std::to_string(5 * tick / 2) + " 1000 10\n");
    write("self/statm", "100 25 5 1 0 50 0\n");
    // Entries are counted and their names ignored, so the gap before 7 must still give 4.
    for (const char* fd : {"0", "1", "2", "7"}) write(std::string("self/fd/") + fd, "");
  }
  ~FakeProc() { fs::remove_all(root_); }

  // The temporary stream is closed at the end of the statement, so the text is written out before
  // a collector reads it.
  void write(const std::string& path, const std::string& text) { std::ofstream(root_ / path) << text; }
  // remove_all is needed because self/fd is a directory with entries in it.
  void remove(const std::string& path) { fs::remove_all(root_ / path); }
  ProcessCollector::Sources sources() const { return {(root_ / "self").string(), (root_ / "stat").string()}; }

 private:
  fs::path root_;
};

TEST(ProcessCollectorTest, ComputesValuesFromTheFiles) {
  FakeProc proc;
  auto families = collectByName(ProcessCollector(proc.sources()));
  double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(valueOf(families, "process_start_time_seconds"), 1700000002);  // 2.5 s cut to 2
  // 3 s of user time plus 1 s of system time.
  EXPECT_EQ(valueOf(families, "process_cpu_seconds_total"), 4);
  EXPECT_EQ(valueOf(families, "process_virtual_memory_bytes"), 100 * page);
  EXPECT_EQ(valueOf(families, "process_resident_memory_bytes"), 25 * page);
  EXPECT_EQ(valueOf(families, "process_open_fds"), 4);
}

TEST(ProcessCollectorTest, AFailedReadDropsItsMetricsAndThoseOfLaterReads) {
  const struct {
    const char* missing;
    // Families left out of six: the descriptor read comes last and costs two, a failed memory read
    // costs four, and either stat file costs all, as both feed the first read.
    size_t families;
  } cases[] = {{"self/fd", 4}, {"self/statm", 2}, {"self/stat", 0}, {"stat", 0}};
  for (const auto& c : cases) {
    // Built anew for each case, which restores what the case before removed; the destructor clears
    // the directory before the next one is built.
    FakeProc proc;
    proc.remove(c.missing);
    EXPECT_EQ(collectByName(ProcessCollector(proc.sources())).size(), c.families) << c.missing;
  }
}

TEST(RuntimeCollectorTest, ReportsThreadsAllocatorAndBuildInfo) {
  auto families = collectByName(RuntimeCollector());
  EXPECT_GE(valueOf(families, "cpp_threads"), 1);
  EXPECT_GE(valueOf(families, "cpp_memstats_inuse_bytes"), 0);
  const auto& info = families["cpp_info"];
  // ASSERT ends the test here on a mismatch, as the lines below index into the series and its
  // labels.
  ASSERT_EQ(info.metrics.size(), 1u);
  EXPECT_EQ(info.metrics[0].value, 1);
  ASSERT_EQ(info.metrics[0].labels.size(), 3u);
  EXPECT_EQ(info.metrics[0].labels[0].name, "boost");
  // The version is a literal, so it has to change together with the Boost version that is
  // reported.
  EXPECT_EQ(info.metrics[0].labels[0].value, "1.81.0");
  // Every reported family is declared, so the registry's checks cover them.
  std::set<std::string> declared;
  for (const auto& d : RuntimeCollector().describe()) declared.insert(d.name);
  // Checked in one direction only: a declared family may be missing from the result without
  // failing the test.
  for (const auto& [name, family] : families) EXPECT_TRUE(declared.count(name)) << name;
}

}  // namespace
}  // namespace prom
