/*
 * Marks each index found in `owner`, then walks `nodes`, so a node with many slots is listed once.
 */
#include "redis/slot_map.h"

namespace redis {

std::vector<std::string> SlotMap::primaries() const {
  std::vector<bool> serves(nodes.size(), false);
  for (int16_t index : owner) {
    if (index >= 0) serves[static_cast<size_t>(index)] = true;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (serves[i]) out.push_back(nodes[i]);
  }
  return out;
}

}  // namespace redis
