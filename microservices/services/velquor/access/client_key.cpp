#include "access/client_key.h"

namespace velquor {

size_t ClientKeyHash::operator()(const ClientKey& key) const {
  // A 64-bit mix (the finaliser of MurmurHash3), so that addresses of one block spread over the
  // limiter's shards and buckets.
  uint64_t h = key.bits ^ (key.v6 ? 0x9e3779b97f4a7c15ULL : 0);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb3fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

ClientKey clientKeyOf(const boost::asio::ip::address& address) {
  if (address.is_v4()) return {.bits = address.to_v4().to_uint(), .v6 = false};
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return {.bits = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint(),
            .v6 = false};
  }
  const auto bytes = v6.to_bytes();
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | bytes[i];
  return {.bits = prefix, .v6 = true};
}

}  // namespace velquor
