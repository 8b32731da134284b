// The /subnets body: subnets in ascending byte order of their ids, each with its three counts.

#include "api/subnet_handlers.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(SubnetView, SubnetsJsonListsEverySubnetInIdOrder) {
  const SubnetCounts counts = {
      {"", {1, 1, 0}}, {"S1", {1, 1, 0}}, {"s1", {1, 1, 1}}, {"s2", {1, 2, 2}}};
  EXPECT_EQ(subnetsJson(counts),
            R"({"":{"connected":1,"total":1,"validators":0},)"
            R"("S1":{"connected":1,"total":1,"validators":0},)"
            R"("s1":{"connected":1,"total":1,"validators":1},)"
            R"("s2":{"connected":1,"total":2,"validators":2}})"
            "\n");
  EXPECT_EQ(subnetsJson({}), "{}\n");
}

}  // namespace
}  // namespace velquor
