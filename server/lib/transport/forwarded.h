// The client's own address behind trusted proxies: the peer's address, unless the peer is a proxy
// named in the trusted list; then the rightmost X-Forwarded-For address that is not itself trusted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// An IPv4 or IPv6 network: the address's bytes (IPv4 as IPv4-mapped IPv6) and its prefix length
// in bits of that 128-bit form.
struct IpNetwork {
  std::array<std::uint8_t, 16> bytes{};
  int prefix = 128;
  bool contains(const std::array<std::uint8_t, 16>& address) const;
};

// Parses a comma list of addresses and CIDR networks ("127.0.0.1, 10.0.0.0/8, ::1, fd00::/8").
// Empty entries are skipped. Throws std::invalid_argument naming the first entry that is not an
// address or network, or whose prefix is out of range.
std::vector<IpNetwork> parse_trusted_proxies(std::string_view list);

// The address requests count under: `peer` when it is not in `trusted`; else, walking the
// X-Forwarded-For list (`forwarded_for`, every header joined with ",") from the right, the first
// address not in `trusted`. When every address is trusted, the leftmost; a malformed entry ends
// the walk at the last good address. At most 64 entries are read from the right.
std::string client_address(const std::string& peer, std::string_view forwarded_for,
                           const std::vector<IpNetwork>& trusted);

}  // namespace quillet
