#include "prom/registry.h"

#include <algorithm>

#include <fmt/format.h>

namespace prom {
namespace {

bool validMetricName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool validLabelName(const std::string& name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string labelText(const std::vector<LabelPair>& labels) {
  std::string out = "{";
  for (const auto& l : labels) {
    if (out.size() > 1) out += ",";
    out += fmt::format("{}=\"{}\"", l.name, l.value);
  }
  return out + "}";
}

base::Status checkDescriptor(const Descriptor& d) {
  if (!validMetricName(d.name)) return base::Error{fmt::format("\"{}\" is not a valid metric name", d.name)};
  for (const auto& label : d.labelNames) {
    bool reserved = (d.type == MetricType::histogram && label == "le") ||
                    (d.type == MetricType::summary && label == "quantile");
    if (!validLabelName(label) || reserved) {
      return base::Error{fmt::format("\"{}\" is not a valid label name for metric \"{}\"", label, d.name)};
    }
  }
  return {};
}

}  // namespace

base::Status Registry::registerCollector(std::shared_ptr<Collector> collector) {
  if (!collector) return base::Error{"cannot register a null collector"};
  std::vector<Descriptor> wanted = collector->describe();
  std::lock_guard lock(mu_);
  if (std::find(collectors_.begin(), collectors_.end(), collector) != collectors_.end()) {
    return base::Error{"duplicate metrics collector registration attempted"};
  }
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Descriptor& d = wanted[i];
    if (auto s = checkDescriptor(d); !s.ok()) return s;
    auto clash = [&](const Descriptor& other) { return other.name == d.name; };
    auto held = std::find_if(descriptors_.begin(), descriptors_.end(), clash);
    if (held != descriptors_.end()) {
      if (*held == d) return base::Error{fmt::format("metric \"{}\" is already registered", d.name)};
      return base::Error{fmt::format(
          "a metric named \"{}\" is already registered with a different help text, kind or label names", d.name)};
    }
    if (std::find_if(wanted.begin(), wanted.begin() + i, clash) != wanted.begin() + i) {
      return base::Error{fmt::format("metric \"{}\" is declared twice by one collector", d.name)};
    }
  }
  collectors_.push_back(std::move(collector));
  descriptors_.insert(descriptors_.end(), wanted.begin(), wanted.end());
  return {};
}

base::Result<std::vector<MetricFamilySnapshot>> Registry::gather() const {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  std::vector<MetricFamilySnapshot> families;
  for (const auto& c : collectors) c->collect(families);
  std::erase_if(families, [](const MetricFamilySnapshot& f) { return f.metrics.empty(); });

  std::stable_sort(families.begin(), families.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  for (size_t i = 1; i < families.size(); ++i) {
    if (families[i - 1].name == families[i].name) {
      return base::Error{fmt::format("metric family \"{}\" was collected more than once", families[i].name)};
    }
  }
  for (auto& family : families) {
    auto& series = family.metrics;
    std::stable_sort(series.begin(), series.end(), [](const MetricSnapshot& a, const MetricSnapshot& b) {
      if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
      for (size_t i = 0; i < a.labels.size(); ++i) {
        if (a.labels[i].value != b.labels[i].value) return a.labels[i].value < b.labels[i].value;
      }
      return false;
    });
    for (size_t i = 1; i < series.size(); ++i) {
      if (series[i - 1].labels == series[i].labels) {
        return base::Error{fmt::format("collected metric \"{}\" {} was collected before with the same name and label values",
                                       family.name, labelText(series[i].labels))};
      }
    }
  }
  return families;
}

}  // namespace prom
