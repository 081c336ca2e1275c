#include "access_policy.h"

#include <gtest/gtest.h>

namespace quillet::access_policy {
namespace {

TEST(AccessPolicy, DecidesOnCommandWindowAndPageAddress) {
  struct Case {
    std::string_view command, window, uri;
    bool allowed;
  } cases[] = {
      {"save_export", "main", "http://127.0.0.1:4321/dashboard.html", true},
      {"save_export", "main", "http://127.0.0.1:1/x?y=1#z", true},
      {"save_export", "main", "http://127.0.0.1/", true},
      {"save_export", "main", "quillet://app/index.html", true},
      {"save_export", "main", "http://localhost:4321/dashboard.html", false},
      {"save_export", "main", "https://127.0.0.1:4321/dashboard.html", false},
      {"save_export", "main", "http://[::1]:4321/dashboard.html", false},
      {"save_export", "main", "http://127.0.0.1.evil.example/x", false},
      {"save_export", "main", "http://evil@127.0.0.1:4321/", false},
      {"save_export", "main", "file:///etc/passwd", false},
      {"save_export", "main", "", false},
      {"save_export", "other", "http://127.0.0.1:4321/", false},
      {"message", "main", "http://127.0.0.1:4321/", true},
      {"open", "main", "http://127.0.0.1:4321/", true},
      {"notify", "main", "http://127.0.0.1:4321/new-story.html", true},
      {"notify", "main", "http://localhost:4321/new-story.html", false},
      {"notify", "other", "http://127.0.0.1:4321/", false},
      {"run_program", "main", "http://127.0.0.1:4321/", false},
      {"spawn", "main", "quillet://app/", false},
  };
  for (const auto& c : cases) {
    auto refusal = check(c.command, c.window, c.uri);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.command << " " << c.window << " " << c.uri;
    if (refusal) EXPECT_EQ(*refusal, "Command " + std::string(c.command) + " not allowed by ACL");
  }
}

TEST(AccessPolicy, LocalOriginIsSchemeHostAndPort) {
  EXPECT_TRUE(is_local_origin("http://127.0.0.1:5000/index.html", 5000));
  EXPECT_FALSE(is_local_origin("http://127.0.0.1:5001/index.html", 5000));
  EXPECT_FALSE(is_local_origin("http://localhost:5000/index.html", 5000));
  EXPECT_FALSE(is_local_origin("https://127.0.0.1:5000/index.html", 5000));
  EXPECT_FALSE(is_local_origin("about:blank", 5000));
}

TEST(AccessPolicy, OpensOnlyAddressesMatchingThePattern) {
  struct Case {
    std::string_view uri;
    bool allowed;
  } cases[] = {
      {"https://example.org/key", true},
      {"http://127.0.0.1:4000/help.html", true},
      {"mailto:someone@example.org", true},
      {"tel:5551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"mailto:", false},
      {"smb://host/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_uri(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace quillet::access_policy
