/*
 * Derives a download's file name from the shape of its address and escapes text for a
 * single-quoted script literal. The two functions are independent and work on text alone.
 */
#include "downloads.h"

#include <optional>
#include <vector>

namespace quillet::downloads {
namespace {

// The path of a hierarchical address ("scheme://authority/path" or "scheme:/path"), without its
// query and fragment; nullopt for an address without one.
std::optional<std::string_view> hierarchical_path(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::size_t slash = rest.find_first_of("/?#", 2);
    if (slash == std::string_view::npos || rest[slash] != '/') return "/";  // empty path is "/"
    rest = rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::size_t end = rest.find_first_of("?#");
  return rest.substr(0, end);
}

}  // namespace

std::string file_name_for(std::string_view uri) {
  std::string base = "story";
  std::string extension = "html";
  std::optional<std::string_view> path = hierarchical_path(uri);
  if (!path) return base + "." + extension;
  std::vector<std::string_view> segments;
  std::string_view rest = path->substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The last segment serves as the extension and the third from last as the base:
  // "/stories/42/export/html" gives "42.html". With fewer than three segments the base stays
  // "story", so "/export/html" gives "story.html".
  extension = std::string(segments.back());
  if (segments.size() >= 3) base = std::string(segments[segments.size() - 3]);
  return base + "." + extension;
}

// Works in one pass, so a backslash it adds is never escaped again: it's becomes it\'s. Line
// breaks are escaped because they would end the literal.
std::string escape_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quillet::downloads
