/*
 * Checks where the resource folder is looked for and how paths with invalid UTF-8 become text. The
 * file system is replaced by a probe of callbacks, so the installation layouts are tested without
 * existing on the machine.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::paths {
namespace {

namespace fs = std::filesystem;

// A development build uses the executable's own folder, and an AppImage the product folder under
// its mount. Otherwise lib/Quillet beside the bin folder is taken if it exists, with
// /usr/lib/Quillet as the last resort.
TEST(ResourceDir, FollowsTheInstallationRules) {
  struct Case {
    const char* name;
    bool dev_build;
    std::set<fs::path> existing;  // paths that canonicalize (to themselves, normalized)
    std::optional<std::string> appimage;
    fs::path exe_dir;
    fs::path expected;
  } cases[] = {
      {"development build", true, {}, std::nullopt, "/home/u/build/app", "/home/u/build/app"},
      {"debian package", false, {"/usr/lib/Quillet"}, std::nullopt, "/usr/bin", "/usr/lib/Quillet"},
      {"other prefix",
       false,
       {"/opt/q/lib/Quillet"},
       std::nullopt,
       "/opt/q/bin",
       "/opt/q/lib/Quillet"},
      {"product dir missing", false, {}, std::nullopt, "/usr/bin", "/usr/lib/Quillet"},
      {"appimage",
       false,
       {},
       "/tmp/.mount_Q1",
       "/tmp/.mount_Q1/usr/bin",
       "/tmp/.mount_Q1/usr/lib/Quillet"},
  };
  for (const auto& c : cases) {
    ResourceProbe probe{
        .is_dev_build_dir = [&](const fs::path&) { return c.dev_build; },
        .canonical = [&](const fs::path& p) -> std::optional<fs::path> {
          // Stands in for the real canonical path: /opt/q/bin/../lib/Quillet becomes
          // /opt/q/lib/Quillet before it is looked up in the set.
          fs::path normal = p.lexically_normal();
          if (c.existing.contains(normal)) return normal;
          return std::nullopt;
        },
        .appimage_mount = c.appimage,
    };
    EXPECT_EQ(resolve_resource_dir(c.exe_dir, probe), c.expected) << c.name;
  }
}

// A sequence cut off at the end gives one replacement character for its two bytes, while two stray
// continuation bytes give one each.
TEST(LossyUtf8, ReplacesInvalidSequences) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"trunc\xe2\x82", "trunc\xef\xbf\xbd"},
      {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillet::paths
