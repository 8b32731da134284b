#include "http/workspace.h"

namespace http {
namespace {

// Spare workspaces kept per loop, and the capacity past which one is dropped instead.
constexpr size_t kSpareWorkspaces = 32;
constexpr size_t kKeptCapacity = 64 * 1024;
// Workspaces taken from a loop's pool up to which a connection going idle may keep its own.
constexpr size_t kKeptWhileIdle = 32;

bool grewLarge(const Workspace& workspace) {
  return workspace.buffer.capacity() > kKeptCapacity ||
         workspace.request.body.capacity() > kKeptCapacity ||
         workspace.response.body.capacity() > kKeptCapacity;
}

// Lets go of what the last request left in the workspace beyond its capacity.
void tidy(Workspace& workspace) {
  workspace.buffer.clear();
  workspace.response.sharedBody.reset();
  workspace.response.stream = nullptr;
  workspace.response.deferred.reset();
}

}  // namespace

std::unique_ptr<Workspace> WorkspacePool::take() {
  ++taken_;
  if (spare_.empty()) return std::make_unique<Workspace>();
  std::unique_ptr<Workspace> workspace = std::move(spare_.back());
  spare_.pop_back();
  return workspace;
}

void WorkspacePool::give(std::unique_ptr<Workspace> workspace) {
  --taken_;
  if (spare_.size() >= kSpareWorkspaces || grewLarge(*workspace)) return;
  tidy(*workspace);
  spare_.push_back(std::move(workspace));
}

bool WorkspacePool::mayKeepIdle(Workspace& workspace) {
  if (taken_ > kKeptWhileIdle || grewLarge(workspace)) return false;
  tidy(workspace);
  return true;
}

}  // namespace http
