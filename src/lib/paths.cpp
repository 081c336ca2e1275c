/*
 * Works out where the program's data, downloads, temporary files and resources live, from the
 * environment, GLib and the running executable. Lookups that can fail return an empty optional,
 * while the temporary and resource lookups always end in a fixed path. The resource search takes
 * its view of the system through a `ResourceProbe`, so its order of choices is separate from the
 * real file system calls, which the one-argument overload supplies.
 */
#include "paths.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "config.h"

namespace quillet::paths {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so callers go on to their next choice.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A development build runs from inside the build tree that produced it.
bool is_own_build_tree(const fs::path& exe_dir) {
  if (!config::kPackageKind.empty()) return false;
  std::error_code ec;
  fs::path tree = fs::weakly_canonical(QUILLET_BUILD_TREE, ec);
  if (ec) return false;
  fs::path dir = fs::weakly_canonical(exe_dir, ec);
  if (ec) return false;
  // Compares whole path components: /src/build contains /src/build/bin but not /src/build-2.
  // Reaching the end of `tree` means the executable's folder is the tree or lies below it.
  auto [tree_end, dir_it] = std::mismatch(tree.begin(), tree.end(), dir.begin(), dir.end());
  return tree_end == tree.end();
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    // For the bytes "a", E2, 82, "b", validation stops at E2, one replacement character is
    // written, 82 is skipped and "b" is kept. A stray continuation byte gets a replacement of its
    // own. A NUL byte also counts as invalid here.
    const gchar* bad = nullptr;
    if (g_utf8_validate_len(p, end - p, &bad)) {
      out.append(p, end);
      break;
    }
    out.append(p, bad);
    out.append("\xEF\xBF\xBD");
    // Skip the longest prefix of the bad sequence that could still start a character.
    p = bad + 1;
    while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80 && p - bad < 4 &&
           (static_cast<unsigned char>(*bad) & 0xC0) == 0xC0)
      ++p;
  }
  return out;
}

std::optional<fs::path> user_data_dir() {
  // A relative XDG_DATA_HOME is ignored, as it would depend on the current directory.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = env("HOME")) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
  auto base = user_data_dir();
  if (!base) return std::nullopt;
  return *base / config::kIdentifier;
}

std::optional<fs::path> download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

fs::path temp_dir() {
  if (auto tmp = env("TMPDIR")) return fs::path(*tmp);
  return fs::path("/tmp");
}

fs::path download_or_temp_dir() {
  return download_dir().value_or(temp_dir());
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

fs::path resolve_resource_dir(const fs::path& exe_dir, const ResourceProbe& probe) {
  if (probe.is_dev_build_dir(exe_dir)) return exe_dir;
  fs::path product = fs::path("lib") / config::kProductName;
  // From /usr/bin this tries /usr/bin/../lib/Quillet and answers /usr/lib/Quillet if it exists.
  if (auto real = probe.canonical(exe_dir / ".." / product)) return *real;
  fs::path installed = fs::path("/usr") / product;
  // The leading slash must go, because joining an absolute path would discard the mount point.
  if (probe.appimage_mount) return fs::path(*probe.appimage_mount) / installed.relative_path();
  return installed;
}

fs::path resolve_resource_dir(const fs::path& exe_dir) {
  // APPDIR counts only when APPIMAGE is set too, so APPDIR alone does not redirect the search.
  ResourceProbe probe{
      .is_dev_build_dir = is_own_build_tree,
      .canonical = [](const fs::path& p) -> std::optional<fs::path> {
        std::error_code ec;
        // Fails for a path that does not exist, which makes this the existence test as well.
        fs::path real = fs::canonical(p, ec);
        if (ec) return std::nullopt;
        return real;
      },
      .appimage_mount = env("APPIMAGE") ? env("APPDIR") : std::nullopt,
  };
  return resolve_resource_dir(exe_dir, probe);
}

}  // namespace quillet::paths
