/*
 * Decides what a page may ask of the shell: to call a command, download an export or open an
 * address outside. check and may_download first reduce the address to scheme, host and port
 * through origin_of, and an address it cannot read is refused. may_open_uri tests the raw text
 * against a pattern instead. Apart from the constant grant table and the patterns compiled on
 * first use, no state is kept between calls.
 */
#include "access_policy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <regex>

#include "config.h"

namespace quillet::access_policy {
namespace {

// LoopbackAnyPort leaves the port open because check is not told which port the server uses;
// is_local_origin is the stricter test for callers that know it.
enum class OriginKind { AppScheme, LoopbackAnyPort };

// One grant: a command, the window it is granted to, and the pages it is granted to.
struct Grant {
  std::string_view command;
  std::string_view window;
  OriginKind origin;
};

// What the table does not grant is refused.
constexpr std::array kGrants = {
    Grant{"save_export", config::kMainWindowLabel, OriginKind::AppScheme},
    Grant{"save_export", config::kMainWindowLabel, OriginKind::LoopbackAnyPort},
    // Native message boxes (the page's alert and confirm).
    Grant{"message", config::kMainWindowLabel, OriginKind::AppScheme},
    Grant{"message", config::kMainWindowLabel, OriginKind::LoopbackAnyPort},
    // Opening an address with the system's default handler (checked again by may_open_uri).
    Grant{"open", config::kMainWindowLabel, OriginKind::AppScheme},
    Grant{"open", config::kMainWindowLabel, OriginKind::LoopbackAnyPort},
    // A desktop notification when a long job ends while the window is in the background.
    Grant{"notify", config::kMainWindowLabel, OriginKind::AppScheme},
    Grant{"notify", config::kMainWindowLabel, OriginKind::LoopbackAnyPort},
    // Saving an export that the shell fetches itself (checked again by may_download).
    Grant{"download_export", config::kMainWindowLabel, OriginKind::AppScheme},
    Grant{"download_export", config::kMainWindowLabel, OriginKind::LoopbackAnyPort},
};

bool matches(OriginKind kind, const Origin& origin) {
  switch (kind) {
    case OriginKind::AppScheme:
      // Host and port are not compared, so every page of the scheme counts as the same origin
      // kind.
      return origin.scheme == kAppScheme;
    case OriginKind::LoopbackAnyPort:
      return origin.scheme == "http" && origin.host == "127.0.0.1";
  }
  // A kind added to the enum without a case above ends here and grants nothing.
  return false;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Origin origin{lower(uri.substr(0, colon)), {}, -1};
  std::string_view rest = uri.substr(colon + 1);
  // An address without "//", such as "mailto:someone", keeps its scheme with an empty host and
  // port -1.
  if (!rest.starts_with("//")) return origin;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::size_t port_colon = authority.rfind(':');
  // A colon with a "]" after it belongs to an IPv6 address: "[::1]" has no port, while "[::1]:80"
  // splits at its last colon.
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    std::string_view digits = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
    if (!digits.empty()) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), origin.port);
      if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    }
  }
  origin.host = lower(authority);
  if (origin.port < 0) origin.port = default_port(origin.scheme);
  return origin;
}

bool is_local_origin(std::string_view uri, int port) {
  // An address without an origin compares unequal, and so does "localhost", since names are not
  // resolved.
  return origin_of(uri) == Origin{"http", "127.0.0.1", port};
}

std::optional<std::string> check(std::string_view command, std::string_view window_label,
                                 std::string_view page_uri) {
  std::optional<Origin> origin = origin_of(page_uri);
  bool allowed =
      origin && std::any_of(kGrants.begin(), kGrants.end(), [&](const Grant& g) {
        return g.command == command && g.window == window_label && matches(g.origin, *origin);
      });
  if (allowed) return std::nullopt;
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool may_download(std::string_view uri, int port) {
  static const std::regex kExportPath(
      R"(^/api/admin/stories/[A-Za-z0-9_~-][A-Za-z0-9_.~-]*/export/(html|pdf)$|^/api/admin/backup/[A-Za-z0-9_-]+$)");
  if (!is_local_origin(uri, port)) return false;
  std::string_view rest = uri.substr(uri.find("//") + 2);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view path = rest.substr(slash, rest.find_first_of("?#", slash) - slash);
  if (rest.find('#') != std::string_view::npos) return false;
  // The entire path must match. A story ID may contain dots but not begin with one, which rules
  // out ".."; "%" is in neither character class, so an escaped path is refused.
  return std::regex_match(path.begin(), path.end(), kExportPath);
}

bool may_open_uri(std::string_view uri) {
  static const std::regex kPattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(uri.begin(), uri.end(), kPattern);
}

}  // namespace quillet::access_policy
