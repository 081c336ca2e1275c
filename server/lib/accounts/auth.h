// Who is asking: the session cookie (multi-user) or the one local user (single-user).
#pragma once

#include "transport/message.h"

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

// How long a login lasts.
inline constexpr int kSessionDays = 30;

// The logged-in user, or nothing when the request has no valid session.
std::optional<User> current_user(App& app, const Request& req);
// The logged-in user; throws Unauthorized when there is none.
User require_user(App& app, const Request& req);
// The logged-in administrator; throws Unauthorized or Forbidden.
User require_admin(App& app, const Request& req);

// Opens a session for the account: stores the token's digest and sets the cookie on `res`.
void start_session(App& app, Response& res, std::int64_t account_id);
// The two halves of start_session: stores a new session (inside the caller's transaction) and
// answers its token; then, once committed, sets the cookie of `token` on `res`.
std::string open_session(Db& db, std::int64_t account_id);
void set_session_cookie(App& app, Response& res, const std::string& token);
// Ends the request's session, if any, and clears the cookie.
void end_session(App& app, const Request& req, Response& res);
// The digest under which the request's session token is stored, or "" without a usable cookie.
std::string session_token_hash(const Request& req);

}  // namespace quillet
