#pragma once
// ClientKey: whom a rate limit counts a request against. An IPv4 address is one client; an IPv6
// address counts by its /64 prefix, the block one site or subscriber is usually given, so that a
// client cannot take a fresh budget from each of its many addresses; an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d, what a dual-stack socket reports for an IPv4 client) counts as the IPv4 one.

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>

namespace velquor {

struct ClientKey {
  uint64_t bits = 0;  // the IPv4 address, or the first 64 bits of the IPv6 one
  bool v6 = false;

  bool operator==(const ClientKey&) const = default;
};

struct ClientKeyHash {
  size_t operator()(const ClientKey& key) const;
};

ClientKey clientKeyOf(const boost::asio::ip::address& address);

}  // namespace velquor
