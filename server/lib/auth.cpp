/*
 * Answers who a request comes from: single-user mode yields the local administrator with id 0, and
 * the two require functions build on that lookup, throwing where it finds nobody.
 */
#include "auth.h"

#include "http.h"

namespace quillet {

std::optional<User> current_user(App& app, const httplib::Request&) {
  if (app.config.single_user) return User{0, kLocalUserName, true};
  return std::nullopt;
}

User require_user(App& app, const httplib::Request& req) {
  auto user = current_user(app, req);
  if (!user) throw Unauthorized("Please log in first.");
  return *user;
}

User require_admin(App& app, const httplib::Request& req) {
  User user = require_user(app, req);
  if (!user.admin) throw Forbidden("Only an administrator can do this.");
  return user;
}

}  // namespace quillet
