#include "http/client_address.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace quillet {
namespace {

constexpr size_t kMaxForwardedHops = 32;  // a longer chain is read from its right end only

std::string trim_spaces(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// The X-Forwarded-For entries of every such header, in order, the rightmost kMaxForwardedHops.
std::vector<std::string> forwarded_hops(const Request& req) {
  std::vector<std::string> hops;
  const size_t headers = req.get_header_value_count("X-Forwarded-For");
  for (size_t i = 0; i < headers; ++i) {
    const std::string value = req.get_header_value("X-Forwarded-For", i);
    size_t start = 0;
    while (start <= value.size()) {
      const size_t comma = std::min(value.find(',', start), value.size());
      hops.push_back(trim_spaces(std::string_view(value).substr(start, comma - start)));
      start = comma + 1;
    }
  }
  if (hops.size() > kMaxForwardedHops) hops.erase(hops.begin(), hops.end() - kMaxForwardedHops);
  return hops;
}

}  // namespace

std::string canonical_address(const std::string& text) {
  // Digits, hex letters, dots and colons only: no scope ids, no NUL that would cut the text short.
  if (text.empty() || text.size() > 45 ||
      text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
    return {};
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(text, ec);
  if (ec) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

std::string client_address(const Request& req, const std::vector<std::string>& trusted_proxies) {
  const auto trusted = [&](const std::string& address) {
    return !address.empty() && std::find(trusted_proxies.begin(), trusted_proxies.end(),
                                         address) != trusted_proxies.end();
  };
  std::string client = canonical_address(req.remote_addr);
  if (client.empty()) return req.remote_addr;
  if (!trusted(client)) return client;
  const auto hops = forwarded_hops(req);
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const std::string address = canonical_address(*hop);
    if (address.empty()) return client;  // the proxy that passed on a malformed entry
    client = address;
    if (!trusted(client)) return client;
  }
  return client;
}

}  // namespace quillet
