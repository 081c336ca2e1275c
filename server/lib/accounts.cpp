/*
 * Answers the session, login, registration, logout and password change requests alike with a 501
 * HttpError, touching neither request nor response, and makes a LoginThrottle that holds no state.
 */
#include "accounts.h"

namespace quillet {

std::unique_ptr<LoginThrottle> make_login_throttle() { return std::make_unique<LoginThrottle>(); }

void get_session(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void post_login(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void post_register(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void post_logout(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void post_change_password(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
