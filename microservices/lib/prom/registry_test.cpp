#include "prom/registry.h"

#include <gtest/gtest.h>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/histogram.h"

namespace prom {
namespace {

// Reports whatever families it is given; describes nothing, so the registry cannot refuse it.
class FixedCollector : public Collector {
 public:
  explicit FixedCollector(std::vector<MetricFamilySnapshot> families) : families_(std::move(families)) {}
  std::vector<Descriptor> describe() const override { return {}; }
  void collect(std::vector<MetricFamilySnapshot>& out) const override {
    out.insert(out.end(), families_.begin(), families_.end());
  }

 private:
  std::vector<MetricFamilySnapshot> families_;
};

MetricSnapshot series(std::vector<LabelPair> labels, double value) {
  MetricSnapshot s;
  s.labels = std::move(labels);
  s.value = value;
  return s;
}

TEST(RegistryTest, RefusesClashingRegistrations) {
  Registry registry;
  auto counter = std::make_shared<Counter>(Descriptor{"ops_total", "Operations"});
  ASSERT_TRUE(registry.registerCollector(counter).ok());
  auto vec = std::make_shared<CounterVec>(Descriptor{"by_type_total", "By type"}, std::vector<std::string>{"type"});
  ASSERT_TRUE(registry.registerCollector(vec).ok());

  const struct {
    const char* what;
    std::shared_ptr<Collector> collector;
  } refused[] = {
      {"the same collector again", counter},
      {"same name, same everything", std::make_shared<Counter>(Descriptor{"ops_total", "Operations"})},
      {"same name, other help", std::make_shared<Counter>(Descriptor{"ops_total", "Other"})},
      {"same name, other kind", std::make_shared<Gauge>(Descriptor{"ops_total", "Operations"})},
      {"same name, other labels",
       std::make_shared<CounterVec>(Descriptor{"by_type_total", "By type"}, std::vector<std::string>{"kind"})},
      {"invalid metric name", std::make_shared<Gauge>(Descriptor{"1bad", "x"})},
      {"invalid metric name", std::make_shared<Gauge>(Descriptor{"bad-name", "x"})},
      {"reserved label name",
       std::make_shared<CounterVec>(Descriptor{"x_total", "x"}, std::vector<std::string>{"__name"})},
      {"null", nullptr},
  };
  for (const auto& r : refused) {
    auto status = registry.registerCollector(r.collector);
    EXPECT_FALSE(status.ok()) << r.what;
    if (!status.ok()) {
      EXPECT_FALSE(status.error().empty()) << r.what;
    }
  }
  // The refusals left the registry as it was.
  auto families = registry.gather();
  ASSERT_TRUE(families.ok());
  ASSERT_EQ(families->size(), 1u);  // the labelled family has no series yet
  EXPECT_EQ((*families)[0].name, "ops_total");
}

TEST(RegistryTest, GatherSortsFamiliesAndSeriesAndDropsEmptyFamilies) {
  Registry registry;
  ASSERT_TRUE(registry
                  .registerCollector(std::make_shared<FixedCollector>(std::vector<MetricFamilySnapshot>{
                      {"b", "", MetricType::gauge,
                       {series({{"x", "2"}}, 3), series({{"x", "10"}}, 2), series({}, 0),
                        series({{"x", "1"}, {"y", "z"}}, 4)}},
                      {"empty", "", MetricType::gauge, {}},
                      {"B", "", MetricType::gauge, {series({}, 1)}},
                  }))
                  .ok());
  ASSERT_TRUE(registry.registerCollector(std::make_shared<Gauge>(Descriptor{"a", "first"})).ok());
  auto families = registry.gather();
  ASSERT_TRUE(families.ok()) << families.error();
  std::vector<std::string> names;
  for (const auto& f : *families) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));  // byte order: upper case first
  std::vector<double> order;
  for (const auto& s : (*families)[2].metrics) order.push_back(s.value);
  // Fewer labels first, then label values byte by byte ("10" < "2").
  EXPECT_EQ(order, (std::vector<double>{0, 2, 3, 4}));
}

TEST(RegistryTest, GatherFailsOnInconsistentFamilies) {
  const struct {
    const char* what;
    std::vector<MetricFamilySnapshot> families;
    const char* message;
  } cases[] = {
      {"family reported twice",
       {{"dup", "", MetricType::gauge, {series({}, 1)}}, {"dup", "", MetricType::gauge, {series({}, 2)}}},
       "dup"},
      {"series reported twice",
       {{"s", "", MetricType::gauge, {series({{"k", "v"}}, 1), series({{"k", "v"}}, 2)}}},
       "k=\"v\""},
  };
  for (const auto& c : cases) {
    Registry registry;
    ASSERT_TRUE(registry.registerCollector(std::make_shared<FixedCollector>(c.families)).ok());
    auto families = registry.gather();
    ASSERT_FALSE(families.ok()) << c.what;
    EXPECT_NE(families.error().find(c.message), std::string::npos) << families.error();
  }
  // A family that clashes with a registered metric is caught at gather time too.
  Registry registry;
  ASSERT_TRUE(registry.registerCollector(std::make_shared<Gauge>(Descriptor{"g", "x"})).ok());
  ASSERT_TRUE(registry
                  .registerCollector(std::make_shared<FixedCollector>(
                      std::vector<MetricFamilySnapshot>{{"g", "x", MetricType::gauge, {series({}, 1)}}}))
                  .ok());
  EXPECT_FALSE(registry.gather().ok());
}

}  // namespace
}  // namespace prom
