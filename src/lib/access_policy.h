#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::access_policy {

// The scheme under which the shell serves its embedded asset store.
inline constexpr std::string_view kAppScheme = "quillet";

// Scheme, host and port of an absolute address; port is the scheme's default when not written.
struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(std::string_view uri);

// True when `uri` is on http://127.0.0.1 with exactly `port`.
bool is_local_origin(std::string_view uri, int port);

// Decides a page's command call: nullopt when allowed, else the refusal text
// "Command NAME not allowed by ACL".
std::optional<std::string> check(std::string_view command, std::string_view window_label,
                                 std::string_view page_uri);

// True when `uri` is one of the export addresses of the story server on `port`:
// http://127.0.0.1:PORT/api/admin/stories/ID/export/html or /pdf, with any query; the ID made of
// unreserved characters only, so that it reads the same to the server as here.
bool may_download(std::string_view uri, int port);

// True when the system's default handler may open `uri`.
bool may_open_uri(std::string_view uri);

}  // namespace quillet::access_policy
