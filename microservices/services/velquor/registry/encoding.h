#pragma once
// Encoding: finished bytes shared by reference (a record's JSON, an announcement entry, an answer
// body, a change frame). Immutable once made, so a holder may keep one after its source changed or
// went, and any number of threads may read it.

#include <memory>
#include <string>

namespace velquor {

using Encoding = std::shared_ptr<const std::string>;

}  // namespace velquor
