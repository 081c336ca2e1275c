#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::paths {

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string lossy_text(const std::filesystem::path& p) {
  return lossy_utf8(p.native());
}

// XDG_DATA_HOME, or ~/.local/share; nullopt when neither it nor HOME is known.
std::optional<std::filesystem::path> user_data_dir();
// The user's data directory joined with the application identifier.
std::optional<std::filesystem::path> app_data_dir();
// The XDG download directory; nullopt when it cannot be determined.
std::optional<std::filesystem::path> download_dir();
// TMPDIR, or /tmp.
std::filesystem::path temp_dir();
// The download directory, or the temporary directory when there is none.
std::filesystem::path download_or_temp_dir();

// The running executable's path; nullopt when /proc/self/exe cannot be read.
std::optional<std::filesystem::path> current_exe();

// What the resource rule needs to know about the machine.
struct ResourceProbe {
  std::function<bool(const std::filesystem::path&)> is_dev_build_dir;
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> canonical;
  std::optional<std::string> appimage_mount;  // APPDIR of a mounted AppImage
};

// The resource directory for a shell whose executable lies in `exe_dir`: the build tree itself,
// else "../lib/Quillet" resolved when it exists, else "/usr/lib/Quillet" (under an AppImage mount).
std::filesystem::path resolve_resource_dir(const std::filesystem::path& exe_dir,
                                           const ResourceProbe& probe);
// The same rule with the real file system and environment.
std::filesystem::path resolve_resource_dir(const std::filesystem::path& exe_dir);

}  // namespace quillet::paths
