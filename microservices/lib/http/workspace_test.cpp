/*
 * Fills one pool to the 32 taken workspaces at which idle keeping is still allowed, then checks
 * that size and one more take each end it.
 */
#include "http/workspace.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace http {
namespace {

TEST(WorkspacePool, IdleConnectionsKeepWorkspacesOnlyWhileFewAreTakenAndNoneGrewLarge) {
  WorkspacePool pool;
  std::vector<std::unique_ptr<Workspace>> taken;
  for (int i = 0; i < 32; ++i) taken.push_back(pool.take());
  taken.front()->response.sharedBody = std::make_shared<const std::string>("an earlier answer");
  EXPECT_TRUE(pool.mayKeepIdle(*taken.front()));
  EXPECT_EQ(taken.front()->response.sharedBody, nullptr) << "a kept workspace holds no answer";

  // 128 KiB exceeds the 64 KiB kept capacity, and with 32 taken the count still passes, so size
  // alone decides.
  taken.front()->buffer.reserve(128 * 1024);
  EXPECT_FALSE(pool.mayKeepIdle(*taken.front())) << "a workspace that grew large is let go";

  taken.push_back(pool.take());  // 33 taken
  EXPECT_FALSE(pool.mayKeepIdle(*taken.back()));
  pool.give(std::move(taken.back()));
  taken.pop_back();
  EXPECT_TRUE(pool.mayKeepIdle(*taken.back())) << "giving one back counts";
}

}  // namespace
}  // namespace http
