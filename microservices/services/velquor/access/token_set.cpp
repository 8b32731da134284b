#include "access/token_set.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace velquor {
namespace {

// The SHA-256 implementation, fetched from the provider once: a digest named by EVP_sha256() is
// looked up again, under the library's locks, at every use.
const EVP_MD* sha256Method() {
  static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (method == nullptr) throw std::runtime_error("SHA-256 is not available");
  return method;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

TokenDigest sha256(std::string_view text) {
  // One context per thread, reused: no allocation per digest.
  thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  TokenDigest digest{};
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex2(context.get(), sha256Method(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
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
