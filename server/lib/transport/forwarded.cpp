/*
 * Finds the client's address behind reverse proxies from the connection's peer and the
 * X-Forwarded-For style list. The list counts only when the peer is in a configured network, and
 * it is read from the right, where the nearest proxy adds its entry. Addresses and networks are
 * compared in one 16-byte form, so IPv4 and IPv4-mapped IPv6 match each other.
 */
#include "transport/forwarded.h"

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <stdexcept>

namespace quillet {
namespace {

namespace ip = boost::asio::ip;

// These two limits bound the work that a long header can cause.
constexpr size_t kMaxHops = 64;
constexpr size_t kMaxEntryChars = 64;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The address in `text` (IPv4 or IPv6, no port, no zone), or nothing.
std::optional<ip::address> parse_address(std::string_view text) {
  if (text.empty() || text.size() > kMaxEntryChars) return std::nullopt;
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

// IPv4 is placed in the mapped IPv6 range, where its own 4 bytes come last.
std::array<std::uint8_t, 16> bytes_of(const ip::address& a) {
  if (a.is_v4()) return ip::make_address_v6(ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

// The address as it is written for counting and logs: IPv4-mapped IPv6 addresses as IPv4.
std::string canonical(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

bool trusted_address(const ip::address& a, const std::vector<IpNetwork>& trusted) {
  const auto bytes = bytes_of(a);
  for (const auto& n : trusted)
    if (n.contains(bytes)) return true;
  return false;
}

IpNetwork parse_network(std::string_view entry) {
  // Without a slash, substr takes the whole entry and the prefix covers the full address, so it
  // matches that one host.
  const size_t slash = entry.find('/');
  const auto address = parse_address(trim(entry.substr(0, slash)));
  if (!address) throw std::invalid_argument("\"" + std::string(entry) + "\" is not an address");
  IpNetwork n;
  n.bytes = bytes_of(*address);
  const int bits = address->is_v4() ? 32 : 128;
  int prefix = bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = trim(entry.substr(slash + 1));
    // The digits are checked and limited to three before stoi runs, so it cannot throw; the
    // comparison then rejects values such as 33 for IPv4.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos ||
        (prefix = std::stoi(std::string(digits))) > bits)
      throw std::invalid_argument("\"" + std::string(entry) + "\" has no valid prefix length (0 to " +
                                  std::to_string(bits) + ")");
  }
  // IPv4 prefixes move behind the 96 fixed bits of the mapped form: /8 becomes 104, and /0 becomes
  // 96, which still matches IPv4 only.
  n.prefix = prefix + (address->is_v4() ? 96 : 0);
  return n;
}

}  // namespace

bool IpNetwork::contains(const std::array<std::uint8_t, 16>& address) const {
  int left = prefix;
  for (size_t i = 0; i < 16 && left > 0; ++i, left -= 8) {
    // Whole bytes are compared until fewer than 8 bits are left. For a prefix of 20 the third byte
    // has 4 left, giving the mask 0xF0.
    const std::uint8_t mask = left >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - left));
    if ((address[i] & mask) != (bytes[i] & mask)) return false;
  }
  return true;
}

std::vector<IpNetwork> parse_trusted_proxies(std::string_view list) {
  std::vector<IpNetwork> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Empty entries, as after a trailing comma, are skipped, while a malformed one throws and
    // rejects the whole list.
    if (!entry.empty()) out.push_back(parse_network(entry));
  }
  return out;
}

std::string client_address(const std::string& peer, std::string_view forwarded_for,
                           const std::vector<IpNetwork>& trusted) {
  const auto peer_address = parse_address(peer);
  // Anyone can send the header, so from a peer outside the networks it is ignored.
  if (!peer_address || !trusted_address(*peer_address, trusted)) return peer;
  ip::address found = *peer_address;
  // For the list A, B, P with only P in the networks, the walk passes P and stops at B. A is never
  // read, since the client could have written it.
  for (size_t hops = 0; hops < kMaxHops; ++hops) {
    const size_t comma = forwarded_for.rfind(',');
    const std::string_view entry =
        trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    if (!entry.empty()) {
      const auto address = parse_address(entry);
      // An unreadable entry ends the walk, and the last address found stands.
      if (!address) break;
      found = *address;
      if (!trusted_address(found, trusted)) break;
    }
    if (comma == std::string_view::npos) break;
    forwarded_for = forwarded_for.substr(0, comma);
  }
  return canonical(found);
}

}  // namespace quillet
