// Who is asking: the session cookie (multi-user) or the one local user (single-user).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app.h"

namespace quillet {

struct User {
  std::int64_t id = 0;  // 0 for the single-user mode's local user
  std::string name;
  bool admin = false;
};

// Name of the session cookie.
inline constexpr const char* kSessionCookie = "quillet_session";
// User name of the one local user in single-user mode.
inline constexpr const char* kLocalUserName = "local";

// The logged-in user, or nothing when the request has no valid session.
std::optional<User> current_user(App& app, const httplib::Request& req);
// The logged-in user; throws Unauthorized when there is none.
User require_user(App& app, const httplib::Request& req);
// The logged-in administrator; throws Unauthorized or Forbidden.
User require_admin(App& app, const httplib::Request& req);

}  // namespace quillet
