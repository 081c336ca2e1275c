/*
 * Decides from the Host and Origin headers whether a request may go on to the routes. Both headers
 * end in accepted_authority, which compares lowercased names with the loopback names, the
 * listening host and the configured public host. Host is checked for every method, Origin only
 * when it is present and the method may change state.
 */
#include "http/guard.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "support/support.h"

namespace quillet {
namespace {

// Splits "name:port" / "[v6]:port" into name and port text ("" when absent).
std::pair<std::string, std::string> split_authority(const std::string& authority) {
  // The brackets stay in the name: "[::1]:8080" gives "[::1]" and "8080". Text after the bracket
  // without a colon is returned as the port, so "[::1]x" matches no port number.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return {authority, ""};
    const std::string rest = authority.substr(close + 1);
    return {authority.substr(0, close + 1), rest.rfind(':', 0) == 0 ? rest.substr(1) : rest};
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return {authority, ""};
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// A wildcard listens on every interface and names no host, so it must not become an accepted name.
bool is_wildcard(const std::string& host) {
  return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]";
}

// Whether `authority` (a Host header, or an Origin without its scheme) names this server.
bool accepted_authority(const Config& config, const std::string& authority) {
  const auto [name, port] = split_authority(ascii_lower(authority));
  const std::string own_port = std::to_string(config.port);
  if (port == own_port) {
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
    const std::string listen = ascii_lower(config.host);
    if (!is_wildcard(listen) && (name == listen || name == "[" + listen + "]")) return true;
  }
  if (config.single_user || config.public_host.empty()) return false;
  const std::string pub = ascii_lower(config.public_host);
  // A public host with its own port must match whole: "example.org:8443" accepts just that, while
  // "example.org" accepts any port. A final "]" means a bracketed IPv6 address without a port.
  if (pub.find(':') != std::string::npos && pub.back() != ']') return ascii_lower(authority) == pub;
  return name == pub;
}

bool changes_state(const std::string& method) {
  // Unknown methods count as changing state, so they get the Origin check too.
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Whether an Origin header value is the origin of an accepted host.
bool accepted_origin(const Config& config, const std::string& origin) {
  const std::string o = ascii_lower(origin);
  for (const char* scheme : {"http://", "https://"}) {
    if (o.rfind(scheme, 0) != 0) continue;
    const std::string authority = o.substr(std::char_traits<char>::length(scheme));
    return authority.find('/') == std::string::npos && accepted_authority(config, authority);
  }
  // An origin with another scheme, or the literal "null", ends here and is refused.
  return false;
}

}  // namespace

HandlerResponse check_host_and_origin(App& app, const Request& req, Response& res) {
  const std::string host = req.get_header_value("Host");
  if (!accepted_authority(app.config, host)) {
    send_error(res, 421, "This server does not answer requests for the host \"" + host + "\".", req);
    return HandlerResponse::Handled;
  }
  if (changes_state(req.method) && req.has_header("Origin") &&
      !accepted_origin(app.config, req.get_header_value("Origin"))) {
    send_error(res, 403, "Cross-site requests are not allowed.", req);
    return HandlerResponse::Handled;
  }
  return HandlerResponse::Unhandled;
}

}  // namespace quillet
