/*
 * Ties a browser to an account through a random token. open_session stores only the token's
 * SHA-256 digest, the cookie carries the token itself, and later requests are matched by digesting
 * the cookie again. current_user does that lookup, and require_user and require_admin build on it
 * by throwing. In single-user mode it returns a fixed local administrator without reading cookie
 * or store.
 */
#include "accounts/auth.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "http/http.h"
#include "store/accounts_store.h"
#include "support/support.h"

namespace quillet {
namespace {

constexpr size_t kTokenBytes = 32;  // 256 random bits

// ISO 8601 UTC with milliseconds, `days` from now (same fixed width as now_iso()).
std::string iso_days_from_now(int days) {
  // Read once, so the seconds and the milliseconds come from the same instant. The first 19
  // characters run through the seconds; timegm and gmtime_r work in UTC and carry over months: 30
  // days after 2024-01-31 gives 2024-03-01.
  std::string now = now_iso();
  std::tm tm{};
  strptime(now.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  std::time_t t = timegm(&tm) + static_cast<std::time_t>(days) * 24 * 3600;
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + now.substr(19);  // keeps ".mmmZ"
}

bool is_admin(const Config& config, const AccountRow& account) {
  // A configured list replaces the account's own `first` flag entirely: once it has entries, a
  // first account not named there is no administrator.
  if (config.admins.empty()) return account.first;
  return std::any_of(config.admins.begin(), config.admins.end(), [&](const std::string& name) {
    return equals_ignoring_case(name, account.username);
  });
}

// The session cookie; Secure when the server's public address (QUILLET_PUBLIC_URL) is https, so
// the browser never sends it over plain HTTP. A forwarded scheme header is not trusted for this.
std::string cookie_header(const Config& config, const std::string& token, long max_age) {
  const bool secure = ascii_lower(config.public_url).rfind("https://", 0) == 0;
  return std::string(kSessionCookie) + "=" + token +
         "; Path=/; Max-Age=" + std::to_string(max_age) + "; HttpOnly; SameSite=Lax" +
         (secure ? "; Secure" : "");
}

}  // namespace

std::string session_token_hash(const Request& req) {
  // Anything but a short text of letters, digits, '-' and '_' is treated like a missing cookie.
  // Callers must test for "" before using the digest in the store.
  const std::string token = cookie_value(req, kSessionCookie);
  if (token.empty() || token.size() > 128) return "";
  const bool url_safe = std::all_of(token.begin(), token.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  return url_safe ? sha256_hex(token) : "";
}

std::optional<User> current_user(App& app, const Request& req) {
  if (app.config.single_user) return User{0, kLocalUserName, true};
  const std::string hash = session_token_hash(req);
  if (hash.empty()) return std::nullopt;
  const auto account = session_account(app.store.db(), hash, now_iso());
  if (!account) return std::nullopt;
  return User{account->id, account->username, is_admin(app.config, *account)};
}

User require_user(App& app, const Request& req) {
  auto user = current_user(app, req);
  if (!user) throw Unauthorized("Please log in first.");
  return *user;
}

User require_admin(App& app, const Request& req) {
  User user = require_user(app, req);
  if (!user.admin) throw Forbidden("Only an administrator can do this.");
  return user;
}

std::string open_session(Db& db, std::int64_t account_id) {
  const std::string token = random_id(kTokenBytes);
  const std::string now = now_iso();
  // Each new session also sweeps out the expired ones, judged by the same `now` that the new row
  // gets as its creation time.
  delete_expired_sessions(db, now);
  insert_session(db, sha256_hex(token), account_id, now, iso_days_from_now(kSessionDays));
  return token;
}

void set_session_cookie(App& app, Response& res, const std::string& token) {
  // Max-Age is 30 * 24 * 3600 = 2592000 seconds, the same lifetime as the stored row, so cookie
  // and session run out together.
  res.set_header("Set-Cookie", cookie_header(app.config, token, kSessionDays * 24L * 3600));
}

void start_session(App& app, Response& res, std::int64_t account_id) {
  set_session_cookie(app, res, open_session(app.store.db(), account_id));
}

void end_session(App& app, const Request& req, Response& res) {
  const std::string hash = session_token_hash(req);
  if (!hash.empty()) delete_session(app.store.db(), hash);
  // An empty value with Max-Age=0 makes the browser drop the cookie. It is sent even when no
  // session was found, which also clears an unusable cookie.
  res.set_header("Set-Cookie", cookie_header(app.config, "", 0));
}

}  // namespace quillet
