/*
 * Turns the signed-in user into the scope that backups and restores work within.
 */
#include "backups/library.h"

#include "accounts/auth.h"

namespace quillet {

LibraryScope library_scope(App& app, const Request& req) {
  const User user = require_user(app, req);
  return LibraryScope{user.name, app.config.single_user, user.admin};
}

}  // namespace quillet
