#pragma once

#include <string_view>

// The shell's identity, fixed at build time; nothing of it is read at run time.
namespace quillet::config {

inline constexpr std::string_view kProductName = "Quillet";
inline constexpr std::string_view kVersion = QUILLET_APP_VERSION;
inline constexpr std::string_view kIdentifier = QUILLET_APP_IDENTIFIER;
inline constexpr std::string_view kPackageName = "quillet-desktop";
inline constexpr std::string_view kPackageDescription = "Quillet -- standalone desktop app";
inline constexpr std::string_view kPackageAuthor = "Orvelle";
// "deb" when the packaging step built the shell; empty in a development build.
inline constexpr std::string_view kPackageKind = QUILLET_PACKAGE_KIND;
// The story server executable, beside the shell's own.
inline constexpr std::string_view kServerExecutable = "quillet-server";
// The target that the shell's own log records carry.
inline constexpr std::string_view kLogTarget = "quillet";
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace quillet::config
