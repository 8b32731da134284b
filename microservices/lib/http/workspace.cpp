#include "http/workspace.h"

namespace http {
namespace {

// Spare workspaces kept per loop, and the capacity past which one is dropped instead.
constexpr size_t kSpareWorkspaces = 32;
constexpr size_t kKeptCapacity = 64 * 1024;

}  // namespace

std::unique_ptr<Workspace> WorkspacePool::take() {
  if (spare_.empty()) return std::make_unique<Workspace>();
  std::unique_ptr<Workspace> workspace = std::move(spare_.back());
  spare_.pop_back();
  return workspace;
}

void WorkspacePool::give(std::unique_ptr<Workspace> workspace) {
  if (spare_.size() >= kSpareWorkspaces || workspace->buffer.capacity() > kKeptCapacity ||
      workspace->request.body.capacity() > kKeptCapacity ||
      workspace->response.body.capacity() > kKeptCapacity) {
    return;
  }
  workspace->buffer.clear();
  workspace->response.sharedBody.reset();
  workspace->response.stream = nullptr;
  workspace->response.deferred.reset();
  spare_.push_back(std::move(workspace));
}

}  // namespace http
