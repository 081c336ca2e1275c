// Accounts and sessions: login, registration, logout, password change, the session answer.
#pragma once

#include <memory>

#include "handler.h"

namespace quillet {

// Slows down repeated failed logins per client address and per user name.
class LoginThrottle {
 public:
  virtual ~LoginThrottle() = default;
};
std::unique_ptr<LoginThrottle> make_login_throttle();

void get_session(App& app, const Request& req, Response& res);
void post_login(App& app, const Request& req, Response& res);
void post_register(App& app, const Request& req, Response& res);
void post_logout(App& app, const Request& req, Response& res);
void post_change_password(App& app, const Request& req, Response& res);

}  // namespace quillet
