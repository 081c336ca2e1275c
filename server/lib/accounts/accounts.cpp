/*
 * Handles the account requests as chains of checks that throw at the first failure, so answer_ok
 * is reached only once the work is done. The handlers that change something first refuse
 * single-user mode. Login and password change consult app.login_throttle before verifying a
 * password and report a wrong one back to it. Session tokens and cookies come from the auth
 * functions, hashing from the password functions, and rows live in app.store.
 */
#include "accounts/accounts.h"

#include "accounts/auth.h"
#include "stories/field_text.h"
#include "accounts/passwords.h"
#include "store/accounts_store.h"
#include "support/support.h"

namespace quillet {
namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Once a first kept character is found, find_last_not_of must find one too, so the length cannot
  // underflow: for "  ab " b is 2, the last is 3, and 3 - 2 + 1 keeps two characters.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

void refuse_in_single_user_mode(const App& app) {
  if (app.config.single_user) throw BadRequest("There are no accounts in single-user mode.");
}

// The user name as typed, trimmed; throws BadRequest when it cannot name an account.
std::string valid_username(const json& body) {
  const std::string name = trim(string_field(body, "username"));
  if (name.empty()) throw BadRequest("Please enter a user name.");
  if (char_count(name) > kMaxUsernameChars)
    throw BadRequest("The user name may have at most " + std::to_string(kMaxUsernameChars) +
                     " characters.");
  // Trimming already took these characters off both ends, so a hit here lies inside the name, as
  // in "a", tab, "b".
  const bool blank_control = name.find_first_of("\t\n\r") != std::string::npos;
  if (blank_control || has_control_chars(name))
    throw BadRequest("The user name may not hold control characters.");
  return name;
}

// Refuses login fields longer than any account's name or password could be.
void check_login_lengths(const std::string& name, const std::string& password) {
  // No minimum is checked here: post_login has already refused empty fields. Running before the
  // throttle and the hash, an overlong field costs neither a password verification nor a counted
  // failure.
  if (char_count(name) > kMaxUsernameChars)
    throw BadRequest("The user name may have at most " + std::to_string(kMaxUsernameChars) +
                     " characters.");
  if (char_count(password) > kMaxPasswordChars)
    throw BadRequest("The password may have at most " + std::to_string(kMaxPasswordChars) +
                     " characters.");
}

// Throws BadRequest unless `password` may become an account's password.
void check_new_password(const std::string& password) {
  // Counts with char_count rather than size(), as the user name limits do. Both bounds are
  // inclusive: 6 and 1024 characters pass, 5 and 1025 are refused.
  const size_t n = char_count(password);
  if (n < kMinPasswordChars)
    throw BadRequest("The password must have at least " + std::to_string(kMinPasswordChars) +
                     " characters.");
  if (n > kMaxPasswordChars)
    throw BadRequest("The password may have at most " + std::to_string(kMaxPasswordChars) +
                     " characters.");
}

void answer_ok(Response& res) {
  send_json(res, json{{"ok", true}});
}

}  // namespace

std::unique_ptr<LoginThrottle> make_login_throttle(const Config& config) {
  // Both branches use the default Limits; a non-empty database URL is what switches the throttle
  // from its own maps to shared counts.
  if (config.shared()) return std::make_unique<LoginThrottle>(LoginThrottle::Limits{}, config.database_url);
  return std::make_unique<LoginThrottle>();
}

void get_session(App& app, const Request& req, Response& res) {
  // Being logged out is a normal answer here, not an error, hence current_user and not
  // require_user. In single-user mode it yields the local user, so loggedIn and isAdmin are both
  // true.
  const auto user = current_user(app, req);
  send_json(res, json{{"loggedIn", user.has_value()},
                      {"username", user ? user->name : ""},
                      {"singleUserMode", app.config.single_user},
                      {"isAdmin", user && user->admin}});
}

void post_login(App& app, const Request& req, Response& res) {
  refuse_in_single_user_mode(app);
  const json body = parse_json_object(req);
  const std::string name = trim(string_field(body, "username"));
  const std::string password = string_field(body, "password");
  if (name.empty() || password.empty())
    throw BadRequest("Please enter your user name and password.");
  check_login_lengths(name, password);
  // Checked ahead of the lookup and the costly hash, so an attempt that must wait is refused even
  // with the right password and is not counted as another failure.
  app.login_throttle->check(req.remote_addr, name);
  const auto account = find_account(app.store.db(), name);
  // An unknown name still pays for one password verification, and the comma expression then yields
  // false. Together with the shared error message below, this keeps the answer and its timing from
  // telling whether the name exists.
  const bool ok = account ? verify_password(account->password_hash, password)
                          : (verify_nothing(password), false);
  if (!ok) {
    app.login_throttle->failed(req.remote_addr, name);
    throw Unauthorized("Wrong user name or password.");
  }
  app.login_throttle->succeeded(req.remote_addr, name);
  // The new cookie replaces the old one in the browser, so the session it named would otherwise
  // linger in the store until it expired.
  if (const std::string old = session_token_hash(req); !old.empty())
    delete_session(app.store.db(), old);
  start_session(app, res, account->id);
  answer_ok(res);
}

void post_register(App& app, const Request& req, Response& res) {
  refuse_in_single_user_mode(app);
  const json body = parse_json_object(req);
  const std::string name = valid_username(body);
  const std::string password = string_field(body, "password");
  check_new_password(password);
  // Hashed before the transaction begins, so that the slow hash, which may also wait for a free
  // slot, does not hold the transaction open.
  const std::string hash = hash_password(password);
  Db& db = app.store.db();
  // The account and its first session are written in one transaction. A missing id from
  // insert_account means the name is taken, and the throw leaves before a session is opened. The
  // cookie is set only after in_transaction returns, so a failure inside it never sends a token to
  // the browser.
  const std::string token = in_transaction(db, [&] {
    const auto id = insert_account(db, name, hash, now_iso());
    if (!id) throw Conflict("The user name \"" + name + "\" is already taken.");
    return open_session(db, *id);
  });
  set_session_cookie(app, res, token);
  answer_ok(res);
}

void post_logout(App& app, const Request& req, Response& res) {
  refuse_in_single_user_mode(app);
  // Works without a valid session as well: the cookie is cleared and the answer is still ok, so
  // logging out twice does no harm.
  end_session(app, req, res);
  answer_ok(res);
}

void post_change_password(App& app, const Request& req, Response& res) {
  refuse_in_single_user_mode(app);
  const User user = require_user(app, req);
  const json body = parse_json_object(req);
  const std::string current = string_field(body, "currentPassword");
  const std::string next = string_field(body, "newPassword");
  check_new_password(next);
  // Uses the same keys as login, so wrong current passwords and failed logins for this name from
  // this address add up in one count.
  app.login_throttle->check(req.remote_addr, user.name);
  const auto account = find_account(app.store.db(), user.name);
  if (!account || !verify_password(account->password_hash, current)) {
    app.login_throttle->failed(req.remote_addr, user.name);
    throw Forbidden("The current password is wrong.");
  }
  const std::string hash = hash_password(next);
  Db& db = app.store.db();
  // The new hash and the removal of the account's other sessions belong together: logins made with
  // the old password should not outlive it. The request's own session is spared by its digest,
  // which cannot be empty here because require_user has just found a session by it.
  in_transaction(db, [&] {
    update_password_hash(db, account->id, hash);
    delete_other_sessions(db, account->id, session_token_hash(req));
  });
  answer_ok(res);
}

}  // namespace quillet
