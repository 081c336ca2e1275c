// The client's address behind trusted proxies, and the trusted list's parsing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "transport/forwarded.h"

namespace quillet {
namespace {

TEST(TrustedProxies, ListsOfAddressesAndNetworksParseAndBadEntriesAreNamed) {
  struct Case {
    std::string list;
    size_t entries;  // when it parses
    bool ok;
  };
  const Case cases[] = {
      {"", 0, true},
      {" , ,", 0, true},
      {"127.0.0.1", 1, true},
      {"127.0.0.1, 10.0.0.0/8 ,::1,fd00::/8", 4, true},
      {"0.0.0.0/0", 1, true},
      {"::/0", 1, true},
      {"::ffff:127.0.0.1", 1, true},
      {"10.0.0.0/33", 0, false},
      {"::1/129", 0, false},
      {"10.0.0.0/", 0, false},
      {"10.0.0.0/-1", 0, false},
      {"10.0.0.0/8/8", 0, false},
      {"10.0.0.0/99999999999999999999", 0, false},
      {"localhost", 0, false},
      {"127.0.0.1:80", 0, false},
      {"1.2.3", 0, false},
      {"256.1.1.1", 0, false},
      {"fe80::1%eth0", 0, false},
      {"[::1]", 0, false},
      {std::string(5000, '1'), 0, false},
      {"127.0.0.1\xff", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.substr(0, 60));
    if (c.ok) {
      EXPECT_EQ(parse_trusted_proxies(c.list).size(), c.entries);
    } else {
      EXPECT_THROW(parse_trusted_proxies(c.list), std::invalid_argument);
    }
  }
}

TEST(TrustedProxies, TheClientIsTheRightmostAddressNotTrusted) {
  const auto trusted = parse_trusted_proxies("127.0.0.1, 10.0.0.0/8, fd00::/8");
  struct Case {
    const char* name;
    std::string peer;
    std::string forwarded;
    std::string client;
  };
  const std::string many_hops = [] {
    std::string s = "203.0.113.9";
    for (int i = 0; i < 100000; ++i) s += ",10.0.0.1";
    return s;
  }();
  const Case cases[] = {
      {"an untrusted peer's header is ignored", "127.0.0.2", "198.51.100.7", "127.0.0.2"},
      {"a trusted peer without a header", "127.0.0.1", "", "127.0.0.1"},
      {"one hop", "127.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"a forged entry left of the real one", "127.0.0.1", "1.1.1.1, 198.51.100.7", "198.51.100.7"},
      {"trusted hops are skipped", "127.0.0.1", "198.51.100.7,10.1.2.3, 10.9.9.9", "198.51.100.7"},
      {"every hop trusted: the leftmost", "127.0.0.1", "10.0.0.5, 10.0.0.6", "10.0.0.5"},
      {"spaces and tabs", "127.0.0.1", " \t198.51.100.7 \t, ", "198.51.100.7"},
      {"empty entries", "127.0.0.1", ",,198.51.100.7,,", "198.51.100.7"},
      {"IPv6 client", "127.0.0.1", "2001:db8::1", "2001:db8::1"},
      {"IPv6 proxy", "fd00::2", "2001:db8::1", "2001:db8::1"},
      {"an IPv4-mapped peer", "::ffff:127.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"an IPv4-mapped client is written as IPv4", "127.0.0.1", "::ffff:198.51.100.7", "198.51.100.7"},
      {"malformed rightmost: the proxy", "127.0.0.1", "198.51.100.7, garbage", "127.0.0.1"},
      {"malformed behind a trusted hop", "127.0.0.1", "nonsense, 10.0.0.7", "10.0.0.7"},
      {"an address with a port", "127.0.0.1", "198.51.100.7:4711", "127.0.0.1"},
      {"a bracketed IPv6", "127.0.0.1", "[2001:db8::1]", "127.0.0.1"},
      {"a zone", "127.0.0.1", "fe80::1%eth0", "127.0.0.1"},
      {"a huge entry", "127.0.0.1", std::string(100000, '9'), "127.0.0.1"},
      {"bytes that are not text", "127.0.0.1", "\xff\xfe\x00", "127.0.0.1"},
      {"many trusted hops: 64 are read", "127.0.0.1", many_hops, "10.0.0.1"},
      {"a peer that is no address", "unix", "198.51.100.7", "unix"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_address(c.peer, c.forwarded, trusted), c.client) << c.name;
  }
  EXPECT_EQ(client_address("127.0.0.1", "198.51.100.7", {}), "127.0.0.1") << "nobody trusted";
}

}  // namespace
}  // namespace quillet
