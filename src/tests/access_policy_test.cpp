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
      {"download_export", "main", "http://127.0.0.1:4321/dashboard.html", true},
      {"download_export", "main", "https://127.0.0.1:4321/dashboard.html", false},
      {"download_export", "other", "http://127.0.0.1:4321/", false},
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

TEST(AccessPolicy, DownloadsOnlyTheLocalServersExportAddresses) {
  struct Case {
    std::string_view uri;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:5000/api/admin/stories/a2uv3PLE_KtoWyr35GMXLg/export/html", true},
      {"http://127.0.0.1:5000/api/admin/stories/42/export/pdf", true},
      {"http://127.0.0.1:5000/api/admin/stories/42/export/pdf?lang=it", true},
      {"http://127.0.0.1:5001/api/admin/stories/42/export/pdf", false},
      {"http://localhost:5000/api/admin/stories/42/export/pdf", false},
      {"https://127.0.0.1:5000/api/admin/stories/42/export/pdf", false},
      {"http://[::1]:5000/api/admin/stories/42/export/pdf", false},
      {"http://evil@127.0.0.1:5000/api/admin/stories/42/export/pdf", false},
      {"http://127.0.0.1:5000@evil.example/api/admin/stories/42/export/pdf", false},
      {"http://127.0.0.1:5000/api/admin/stories/42/export/pdf#x", false},
      {"http://127.0.0.1:5000/api/admin/stories/42/export/zip", false},
      {"http://127.0.0.1:5000/api/admin/stories/42/export/html/", false},
      {"http://127.0.0.1:5000/api/admin/stories//export/html", false},
      {"http://127.0.0.1:5000/api/admin/stories/../export/html", false},
      {"http://127.0.0.1:5000/api/admin/stories/a/b/export/html", false},
      {"http://127.0.0.1:5000/api/admin/stories/..%2Fsettings/export/html", false},
      {"http://127.0.0.1:5000/api/admin/settings", false},
      {"http://127.0.0.1:5000/api/admin/backup/0vSP7S33qEKJpyLBBq5oSQ", true},
      {"http://127.0.0.1:5001/api/admin/backup/0vSP7S33qEKJpyLBBq5oSQ", false},
      {"http://127.0.0.1:5000/api/admin/backup", false},
      {"http://127.0.0.1:5000/api/admin/backup/", false},
      {"http://127.0.0.1:5000/api/admin/backup/../settings", false},
      {"http://127.0.0.1:5000/api/admin/backup/a/b", false},
      {"http://127.0.0.1:5000/uploads/take.wav", false},
      {"http://127.0.0.1:5000", false},
      {"file:///api/admin/stories/42/export/pdf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_download(c.uri, 5000), c.allowed) << c.uri;
}

}  // namespace
}  // namespace quillet::access_policy
