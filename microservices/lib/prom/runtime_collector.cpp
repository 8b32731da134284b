#include "prom/runtime_collector.h"

#include <malloc.h>

#include <boost/version.hpp>
#include <fstream>
#include <optional>

#include <fmt/format.h>

namespace prom {
namespace {

constexpr const char* kThreadsHelp = "Number of OS threads in the process";
constexpr const char* kArenaHelp = "Bytes the allocator obtained from the system for its main heap";
constexpr const char* kInUseHelp = "Bytes in heap blocks allocated and not yet freed";
constexpr const char* kFreeHelp = "Bytes in free heap blocks held by the allocator";
constexpr const char* kMmapHelp = "Bytes in blocks the allocator obtained with mmap";
constexpr const char* kInfoHelp = "Information about the C++ build environment";

std::string compilerVersion() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

std::string libstdcxxVersion() {
#if defined(_GLIBCXX_RELEASE)
  return fmt::format("{} ({})", _GLIBCXX_RELEASE, __GLIBCXX__);
#else
  return "none";
#endif
}

std::string boostVersion() {
  return fmt::format("{}.{}.{}", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100);
}

std::optional<double> readThreads(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) {
      try {
        return std::stod(line.substr(8));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

void addGauge(std::vector<MetricFamilySnapshot>& out, const char* name, const char* help, double value,
              std::vector<LabelPair> labels = {}) {
  MetricSnapshot series;
  series.labels = std::move(labels);
  series.value = value;
  out.push_back({name, help, MetricType::gauge, {std::move(series)}});
}

}  // namespace

std::vector<Descriptor> RuntimeCollector::describe() const {
  return {
      {"cpp_threads", kThreadsHelp, MetricType::gauge, {}},
      {"cpp_memstats_arena_bytes", kArenaHelp, MetricType::gauge, {}},
      {"cpp_memstats_inuse_bytes", kInUseHelp, MetricType::gauge, {}},
      {"cpp_memstats_free_bytes", kFreeHelp, MetricType::gauge, {}},
      {"cpp_memstats_mmap_bytes", kMmapHelp, MetricType::gauge, {}},
      {"cpp_info", kInfoHelp, MetricType::gauge, {"boost", "compiler", "libstdcxx"}},
  };
}

void RuntimeCollector::collect(std::vector<MetricFamilySnapshot>& out) const {
  if (auto threads = readThreads(statusPath_)) addGauge(out, "cpp_threads", kThreadsHelp, *threads);
  struct mallinfo2 m = mallinfo2();
  addGauge(out, "cpp_memstats_arena_bytes", kArenaHelp, static_cast<double>(m.arena));
  addGauge(out, "cpp_memstats_inuse_bytes", kInUseHelp, static_cast<double>(m.uordblks));
  addGauge(out, "cpp_memstats_free_bytes", kFreeHelp, static_cast<double>(m.fordblks));
  addGauge(out, "cpp_memstats_mmap_bytes", kMmapHelp, static_cast<double>(m.hblkhd));
  addGauge(out, "cpp_info", kInfoHelp, 1,
           {{"boost", boostVersion()}, {"compiler", compilerVersion()}, {"libstdcxx", libstdcxxVersion()}});
}

}  // namespace prom
