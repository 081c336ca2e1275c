// Accounts and sessions: login, registration, logout, password change, the session answer.
#pragma once

#include <memory>

#include "handler.h"
#include "accounts/login_throttle.h"

namespace quillet {

// Counts in memory, or in the shared database when the configuration names one.
std::unique_ptr<LoginThrottle> make_login_throttle(const Config& config);

// Limits on what an account may be called and its password.
inline constexpr size_t kMinPasswordChars = 6;
inline constexpr size_t kMaxPasswordChars = 1024;
inline constexpr size_t kMaxUsernameChars = 64;

void get_session(App& app, const Request& req, Response& res);
void post_login(App& app, const Request& req, Response& res);
void post_register(App& app, const Request& req, Response& res);
void post_logout(App& app, const Request& req, Response& res);
void post_change_password(App& app, const Request& req, Response& res);

}  // namespace quillet
