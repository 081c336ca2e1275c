// The client's own address. Behind a reverse proxy every connection comes from the proxy, so the
// address it forwards (X-Forwarded-For) counts, but only when the connection comes from a proxy
// the operator named: from anyone else the header is the client's own claim and is ignored.
#pragma once

#include <string>
#include <vector>

#include "transport/message.h"

namespace quillet {

// `req.remote_addr`, or, when that is one of `trusted_proxies`, the rightmost X-Forwarded-For
// address that is not a trusted proxy (each proxy appends the address it saw). A malformed entry
// there ends the walk: the address of the proxy that passed it on is answered.
std::string client_address(const Request& req, const std::vector<std::string>& trusted_proxies);

// The address in its canonical text ("::ffff:10.0.0.1" -> "10.0.0.1"), or "" when `text` is no
// IP address.
std::string canonical_address(const std::string& text);

}  // namespace quillet
