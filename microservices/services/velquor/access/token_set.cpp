#include "access/token_set.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

namespace velquor {

TokenDigest sha256(std::string_view text) {
  TokenDigest digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

TokenSet::TokenSet(std::vector<TokenEntry> entries) : entries_(std::move(entries)) {}

std::optional<Scope> TokenSet::scopeOf(std::string_view token) const {
  const TokenDigest presented = sha256(token);
  unsigned granted = 0;
  for (const TokenEntry& entry : entries_) {
    // All-ones when the digests are equal, zero otherwise: no branch on the comparison.
    const unsigned equal =
        0u - static_cast<unsigned>(
                 CRYPTO_memcmp(entry.digest.data(), presented.data(), presented.size()) == 0);
    granted |= equal & static_cast<unsigned>(entry.scope);
  }
  if (granted & static_cast<unsigned>(Scope::write)) return Scope::write;
  if (granted & static_cast<unsigned>(Scope::read)) return Scope::read;
  return std::nullopt;
}

}  // namespace velquor
