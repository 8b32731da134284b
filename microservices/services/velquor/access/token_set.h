#pragma once
// TokenSet: the tokens that the API accepts, kept as the SHA-256 digests of the token file. A
// presented token is hashed and its digest compared in constant time with every entry (all of
// them, whatever matched), so that neither the comparison nor the entry's place in the file shows
// in the time taken. Immutable once built; thread-safe.

#include <optional>
#include <string_view>
#include <vector>

#include "access/token_file.h"

namespace velquor {

class TokenSet {
 public:
  explicit TokenSet(std::vector<TokenEntry> entries);

  // The widest scope granted to `token`; nullopt for a token the set does not hold.
  std::optional<Scope> scopeOf(std::string_view token) const;

  size_t size() const { return entries_.size(); }

 private:
  std::vector<TokenEntry> entries_;
};

// The SHA-256 digest of `text`.
TokenDigest sha256(std::string_view text);

}  // namespace velquor
