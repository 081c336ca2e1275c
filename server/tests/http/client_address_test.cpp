// Which address counts as the client's: the peer's, or what a trusted proxy forwarded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/client_address.h"
#include "support/config.h"

namespace quillet {
namespace {

// Each element becomes a header line of its own, in order. Two elements therefore test repeated
// headers, while one element with commas tests a chain inside a single header.
Request request_from(const std::string& peer, const std::vector<std::string>& forwarded) {
  Request req;
  req.remote_addr = peer;
  for (const auto& value : forwarded) req.headers.emplace("X-Forwarded-For", value);
  return req;
}

TEST(ClientAddress, ForwardedAddressesCountOnlyFromTrustedProxies) {
  const std::vector<std::string> proxies = {"127.0.0.1", "10.0.0.2", "::1"};
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "198.51.100." + std::to_string(i % 250) + ", ";
  const struct {
    const char* what;
    std::string peer;
    // Values with control characters are built with an explicit length: 13 keeps the NUL after the
    // 12 characters of the address, which a plain literal would drop.
    std::vector<std::string> forwarded;
    std::string expected;
  } cases[] = {
      {"no proxy", "203.0.113.9", {}, "203.0.113.9"},
      {"a stranger's claim is ignored", "203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
      {"the proxy's forwarded client", "127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"the rightmost untrusted hop, not the client's own claim", "127.0.0.1",
       {"1.1.1.1, 198.51.100.1"}, "198.51.100.1"},
      {"through two trusted proxies", "127.0.0.1", {"198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
      {"several headers read in order", "127.0.0.1", {"1.1.1.1", "198.51.100.7"}, "198.51.100.7"},
      {"IPv6 client, canonical form", "::1", {"2001:DB8:0:0::1"}, "2001:db8::1"},
      {"IPv4-mapped peer is the IPv4 proxy", "::ffff:127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"no header from the proxy", "127.0.0.1", {}, "127.0.0.1"},
      {"empty header", "127.0.0.1", {""}, "127.0.0.1"},
      {"garbage", "127.0.0.1", {"not-an-address"}, "127.0.0.1"},
      {"garbage behind a real hop stops there", "127.0.0.1", {"198.51.100.1, x, 10.0.0.2"},
       "10.0.0.2"},
      {"address with a port", "127.0.0.1", {"198.51.100.1:4711"}, "127.0.0.1"},
      {"bracketed IPv6", "127.0.0.1", {"[2001:db8::1]"}, "127.0.0.1"},
      {"control characters", "127.0.0.1", {std::string("198.51.100.1\r\n", 14)}, "127.0.0.1"},
      {"NUL inside", "127.0.0.1", {std::string("198.51.100.1\0", 13)}, "127.0.0.1"},
      {"only trusted hops: the furthest one", "127.0.0.1", {"10.0.0.2, ::1"}, "10.0.0.2"},
      {"a scope id", "127.0.0.1", {"fe80::1%eth0"}, "127.0.0.1"},
      {"a very long chain is read from its end", "127.0.0.1", {many + "198.51.100.250"},
       "198.51.100.250"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_address(request_from(c.peer, c.forwarded), proxies), c.expected) << c.what;
  // With an empty list even a loopback peer is a stranger, and its header is ignored.
  EXPECT_EQ(client_address(request_from("127.0.0.1", {"198.51.100.1"}), {}), "127.0.0.1")
      << "no proxy is trusted unless named";
}

// The variable belongs to the whole process, so it is removed again at the end.
TEST(ClientAddress, TrustedProxiesSettingIsCheckedAtStart) {
  ::setenv("QUILLET_TRUSTED_PROXIES", " 10.0.0.2 , ::ffff:127.0.0.1,2001:DB8::1", 1);
  EXPECT_EQ(Config::from_env().trusted_proxies,
            (std::vector<std::string>{"10.0.0.2", "127.0.0.1", "2001:db8::1"}));
  // A host name, a network range, an address with a port, and a list with an empty entry and a
  // word.
  for (const char* bad : {"nginx.local", "10.0.0.0/8", "127.0.0.1:80", "10.0.0.2,,x"}) {
    ::setenv("QUILLET_TRUSTED_PROXIES", bad, 1);
    try {
      Config::from_env();
      // Reached only if from_env() returned, which means the bad value was taken.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      // The message has to name the variable, so that whoever starts the server knows which
      // setting to correct.
      EXPECT_NE(std::string(e.what()).find("QUILLET_TRUSTED_PROXIES"), std::string::npos);
    }
  }
  ::unsetenv("QUILLET_TRUSTED_PROXIES");
  EXPECT_TRUE(Config::from_env().trusted_proxies.empty());
}

}  // namespace
}  // namespace quillet
