// The bounded series of the per-subnet gauge.

#include "metrics/subnet_gauge.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(SubnetGaugeSeries, KeepsTheMostConnectedSubnetsAndSumsTheRestAsOther) {
  const SubnetCounts counts = {
      {"a", {1, 5, 0}}, {"b", {7, 7, 0}}, {"c", {3, 3, 0}}, {"d", {3, 3, 0}}, {"other", {2, 2, 0}}};
  using Series = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(subnetSeries(counts, 10),
            (Series{{"a", 1}, {"b", 7}, {"c", 3}, {"d", 3}, {"other", 2}}));
  // Ties keep the id order: c before d. The subnet named "other" shares the sum.
  EXPECT_EQ(subnetSeries(counts, 2), (Series{{"b", 7}, {"c", 3}, {"other", 3 + 2 + 1}}));
  EXPECT_EQ(subnetSeries({}, 2), Series{});
}

}  // namespace
}  // namespace velquor
