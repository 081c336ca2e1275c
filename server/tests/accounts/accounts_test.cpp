// Accounts and sessions against the real server: both modes, the main paths, the refusals,
// slowed-down guessing, and sessions that outlive a restart.
#include <gtest/gtest.h>

#include "http/http.h"
#include "accounts/login_throttle.h"
#include "store/db.h"
#include "support/support.h"
#include "support/server_database.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Options for a server with accounts; the default options give single-user mode. `env` adds
// environment settings such as the administrators or the trusted proxies.
ServerOptions multi_user(std::map<std::string, std::string> env = {}) {
  ServerOptions o;
  o.single_user = false;
  o.env = std::move(env);
  return o;
}

// Asks the server each time, so the answer reflects the cookie the client holds at that moment.
json session(TestServer::Client& c) {
  return body_json(c.get("/api/session"));
}

// Checks the status and that the body is an object with a non-empty "error" text. A failed ASSERT
// leaves only this helper, so the calling test goes on; `what` tells which call went wrong.
void expect_error(const httplib::Result& r, int status, const std::string& what) {
  ASSERT_TRUE(r) << what;
  EXPECT_EQ(r->status, status) << what << ": " << r->body;
  const json body = body_json(r);
  // The order matters: `body` is const, and reading a missing key of a const json object is
  // undefined, so contains() has to come first.
  EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string() &&
              !body["error"].get<std::string>().empty())
      << what << ": " << r->body;
}

TEST(AccountSession, SingleUserIsAlwaysLoggedInAndHasNoAccountEndpoints) {
  TestServer server;
  auto c = server.client();
  EXPECT_EQ(
      session(*c),
      (json{
          {"loggedIn", true}, {"username", "local"}, {"singleUserMode", true}, {"isAdmin", true}}));
  const json login = {{"username", "local"}, {"password", "secret1"}};
  expect_error(c->post("/api/login", login), 400, "login");
  expect_error(c->post("/api/register", login), 400, "register");
  expect_error(c->post("/api/logout"), 400, "logout");
  expect_error(c->post("/api/account/change-password",
                       {{"currentPassword", "secret1"}, {"newPassword", "secret2"}}),
               400, "change-password");
  // The refused logout must not have ended the built-in session.
  EXPECT_TRUE(session(*c)["loggedIn"]);
}

TEST(AccountSession, RegisterLoginLogoutAndChangePassword) {
  TestServer server(multi_user());
  auto c = server.client();
  EXPECT_EQ(
      session(*c),
      (json{{"loggedIn", false}, {"username", ""}, {"singleUserMode", false}, {"isAdmin", false}}));

  // The spaces around the name are trimmed and its capitals kept: the session then reports
  // "Maria", and still does after a login as "maria", because names match without regard to case.
  auto r = c->post("/api/register", {{"username", "  Maria "}, {"password", "secret1"}});
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string set_cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(set_cookie.find("Path=/"), std::string::npos);
  EXPECT_EQ(session(*c)["username"], "Maria");

  ASSERT_EQ(c->post("/api/logout")->status, 200);
  // The same client asks again, so this shows that the logout took effect for its own session and
  // not just that the call answered 200.
  EXPECT_FALSE(session(*c)["loggedIn"]);

  ASSERT_EQ(c->post("/api/login", {{"username", "maria"}, {"password", "secret1"}})->status, 200);
  EXPECT_EQ(session(*c)["username"], "Maria");

  // It logs in before the password changes, so there is a second live session for the change to
  // end.
  auto other = server.client();  // a second device of the same account
  ASSERT_EQ(other->post("/api/login", {{"username", "Maria"}, {"password", "secret1"}})->status,
            200);
  r = c->post("/api/account/change-password",
              {{"currentPassword", "secret1"}, {"newPassword", "secret22"}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(session(*c)["loggedIn"]) << "the session that changed the password stays";
  EXPECT_FALSE(session(*other)["loggedIn"]) << "other sessions end with the old password";

  // A client without a cookie, so the two logins below depend on the password alone: the old one
  // must fail before the new one is tried.
  auto fresh = server.client();
  expect_error(fresh->post("/api/login", {{"username", "Maria"}, {"password", "secret1"}}), 401,
               "old password");
  EXPECT_EQ(fresh->post("/api/login", {{"username", "Maria"}, {"password", "secret22"}})->status,
            200);
}

TEST(AccountSession, RefusalsAnswerAMessage) {
  TestServer server(multi_user());
  auto owner = server.client();
  ASSERT_EQ(owner->post("/api/register", {{"username", "Ana"}, {"password", "secret1"}})->status,
            200);
  auto anon = server.client();
  // One refused request. `client` is borrowed from the smart pointers above, which outlive the
  // table; the choice of client decides whether the request carries a session.
  struct Case {
    const char* what;
    TestServer::Client* client;
    const char* path;
    json body;
    int status;
  };
  // Each row has one thing wrong, so its status can be traced to a single rule. "ééééé" is five
  // characters but ten bytes in UTF-8: a length counted in bytes would accept it, as the seven
  // bytes of "secret1" are accepted. A wrong password and an unknown user both answer 401, so the
  // status does not tell which names exist. With a session, a wrong current password answers 403,
  // while a missing session answers 401.
  const Case cases[] = {
      {"short password",
       anon.get(),
       "/api/register",
       {{"username", "Bo"}, {"password", "12345"}},
       400},
      {"short in characters, long in bytes",
       anon.get(),
       "/api/register",
       {{"username", "Bo"}, {"password", "ééééé"}},
       400},
      {"name taken in other case",
       anon.get(),
       "/api/register",
       {{"username", "aNA"}, {"password", "secret1"}},
       409},
      {"blank name",
       anon.get(),
       "/api/register",
       {{"username", "   "}, {"password", "secret1"}},
       400},
      {"control character",
       anon.get(),
       "/api/register",
       {{"username", "a\nb"}, {"password", "secret1"}},
       400},
      {"name too long",
       anon.get(),
       "/api/register",
       {{"username", std::string(65, 'x')}, {"password", "secret1"}},
       400},
      {"name not text",
       anon.get(),
       "/api/register",
       {{"username", 7}, {"password", "secret1"}},
       400},
      {"wrong password",
       anon.get(),
       "/api/login",
       {{"username", "Ana"}, {"password", "wrong12"}},
       401},
      {"unknown user",
       anon.get(),
       "/api/login",
       {{"username", "Nobody"}, {"password", "secret1"}},
       401},
      {"empty login", anon.get(), "/api/login", json::object(), 400},
      {"change without session",
       anon.get(),
       "/api/account/change-password",
       {{"currentPassword", "secret1"}, {"newPassword", "secret2"}},
       401},
      {"wrong current password",
       owner.get(),
       "/api/account/change-password",
       {{"currentPassword", "nope123"}, {"newPassword", "secret2"}},
       403},
      {"short new password",
       owner.get(),
       "/api/account/change-password",
       {{"currentPassword", "secret1"}, {"newPassword", "123"}},
       400},
  };
  for (const auto& c : cases) expect_error(c.client->post(c.path, c.body), c.status, c.what);
  EXPECT_FALSE(session(*anon)["loggedIn"]);
  // None of the refusals may have harmed the account or logged the client in. The table holds one
  // wrong login for this name, well below the five that start a wait.
  EXPECT_EQ(anon->post("/api/login", {{"username", "ana"}, {"password", "secret1"}})->status, 200);
}

// Guessing from one address slows that address down; the owner, from another address, still
// logs in.
TEST(AccountSession, RepeatedFailedLoginsAreSlowedDownForTheGuesserOnly) {
  TestServer server(multi_user());
  auto owner = server.client();
  ASSERT_EQ(owner->post("/api/register", {{"username", "Rui"}, {"password", "secret1"}})->status,
            200);
  // Ends the session that registering opened, so the owner's login at the end has to succeed by
  // itself.
  owner->post("/api/logout");
  auto stranger = server.client();
  stranger->raw().set_interface("127.0.0.2");
  // The fifth failure itself still answers 401; the wait it starts is first felt by the sixth
  // attempt. The guesses use "rui" and the next login "Rui", so the count must ignore case too.
  for (int i = 0; i < 5; ++i)
    expect_error(stranger->post("/api/login",
                                {{"username", "rui"}, {"password", "guess" + std::to_string(i)}}),
                 401, "guess");
  auto r = stranger->post("/api/login", {{"username", "Rui"}, {"password", "secret1"}});
  expect_error(r, 429, "after five failures even the right password waits");
  EXPECT_NE(body_json(r)["error"].get<std::string>().find("wait"), std::string::npos);
  // atoi gives 0 for a missing or non-numeric header, so the check for more than 0 also covers
  // those. The upper bound is the first wait of 30 seconds.
  const int retry_after = std::atoi(r->get_header_value("Retry-After").c_str());
  EXPECT_TRUE(retry_after > 0 && retry_after <= 30) << r->get_header_value("Retry-After");
  EXPECT_FALSE(session(*stranger)["loggedIn"]);
  // This is the sixth failure from the address but the first for this name: the limit of five
  // counts a name and address together, and the address alone has a higher one.
  EXPECT_EQ(
      stranger->post("/api/login", {{"username", "Other"}, {"password", "whatever"}})->status, 401)
      << "another user name from the same address is not yet slowed down";

  EXPECT_EQ(owner->post("/api/login", {{"username", "Rui"}, {"password", "secret1"}})->status, 200)
      << "the owner, from another address, is not locked out";
  EXPECT_TRUE(session(*owner)["loggedIn"]);
}

// Behind a trusted proxy the throttle counts by the forwarded client address: one guesser waits,
// another client behind the same proxy does not; a stranger's own header changes nothing.
TEST(AccountSession, GuessesCountByTheAddressATrustedProxyForwards) {
  TestServer server(multi_user({{"QUILLET_TRUSTED_PROXIES", "127.0.0.1"}}));
  auto owner = server.client();
  ASSERT_EQ(owner->post("/api/register", {{"username", "Rui"}, {"password", "secret1"}})->status,
            200);
  auto proxy = server.client();  // from 127.0.0.1, the trusted proxy
  const json guess = {{"username", "rui"}, {"password", "guess"}};
  // These default headers go out with every later request of this client until they are replaced,
  // so all the guesses count for 203.0.113.5.
  proxy->raw().set_default_headers({{"X-Forwarded-For", "203.0.113.5"}});
  for (int i = 0; i < 5; ++i) expect_error(proxy->post("/api/login", guess), 401, "guess");
  expect_error(proxy->post("/api/login", guess), 429, "the forwarded guesser waits");
  proxy->raw().set_default_headers({{"X-Forwarded-For", "1.2.3.4, 203.0.113.6"}});
  EXPECT_EQ(proxy->post("/api/login", {{"username", "Rui"}, {"password", "secret1"}})->status, 200)
      << "another client behind the same proxy logs in";

  auto stranger = server.client();
  stranger->raw().set_interface("127.0.0.2");
  for (int i = 0; i < 5; ++i) {
    stranger->raw().set_default_headers({{"X-Forwarded-For", "198.51.100." + std::to_string(i)}});
    expect_error(stranger->post("/api/login", guess), 401, "guess");
  }
  expect_error(stranger->post("/api/login", guess), 429, "a changing header hides no one");
}

TEST(AccountSession, SessionsOutliveARestartAndAreStoredOnlyAsDigests) {
  // Declared before both servers, so the folder outlives them and the second one finds the first
  // one's database.
  TempDir dir;
  ServerOptions options = multi_user();
  options.data_dir = dir.path();
  std::string cookie;
  {
    // The scope ends the first server before the test opens the database itself and before the
    // second server starts on the same folder.
    TestServer server(options);
    auto c = server.client();
    ASSERT_EQ(c->post("/api/register", {{"username", "Lia"}, {"password", "secret1"}})->status,
              200);
    cookie = c->cookie;
  }
  // The part after "name=" is the bare token, which is what the digest is taken over.
  const std::string token = cookie.substr(cookie.find('=') + 1);
  // In base64 without padding a character carries 6 bits, so 256 bits need 43 characters (43 * 6 =
  // 258).
  EXPECT_GE(token.size(), 43u) << "256 random bits";
  const auto db = open_server_database(dir.path());
  Stmt st(*db, "SELECT token_hash FROM sessions");
  ASSERT_TRUE(st.step());
  // One registration made one session, so the first row is the one to compare. Equality with the
  // digest shows that the column does not hold the token itself.
  EXPECT_EQ(st.text(0), sha256_hex(token));

  TestServer again(options);
  auto c = again.client();
  c->cookie = cookie;
  EXPECT_EQ(session(*c)["username"], "Lia");
  // "forged" replaces the token's first six characters, so the length stays the same and the
  // refusal must come from the value.
  c->cookie = "quillet_session=forged" + token.substr(6);
  EXPECT_FALSE(session(*c)["loggedIn"]);
}

TEST(AccountAdmins, FirstAccountOrTheConfiguredList) {
  struct Case {
    const char* admins;
    bool first_is_admin;
    bool second_is_admin;
  };
  // With an empty list the first account to register becomes administrator. With "zoe, BEA" the
  // order no longer counts: Bea is matched despite the space and the capitals, and Ivo gets
  // nothing for being first. Each pass needs a server without accounts, or Ivo would not be first
  // and his name would be taken.
  for (const Case& k : {Case{"", true, false}, Case{"zoe, BEA", false, true}}) {
    TestServer server(multi_user({{"QUILLET_ADMINS", k.admins}}));
    auto first = server.client();
    auto second = server.client();
    ASSERT_EQ(first->post("/api/register", {{"username", "Ivo"}, {"password", "secret1"}})->status,
              200);
    ASSERT_EQ(second->post("/api/register", {{"username", "Bea"}, {"password", "secret1"}})->status,
              200);
    EXPECT_EQ(session(*first)["isAdmin"], k.first_is_admin) << k.admins;
    EXPECT_EQ(session(*second)["isAdmin"], k.second_is_admin) << k.admins;
    // The admin route has to agree with the flag in the session, since the flag alone protects
    // nothing.
    EXPECT_EQ(first->get("/api/admin/settings")->status, k.first_is_admin ? 200 : 403) << k.admins;
    EXPECT_EQ(second->get("/api/admin/settings")->status, k.second_is_admin ? 200 : 403)
        << k.admins;
  }
}

}  // namespace
}  // namespace quillet::test

namespace quillet::test {
namespace {

// The waiting rule itself, on a controlled clock: 5 failures per name from one address (20 per
// address, any names) are free, then the wait starts at 30 s and doubles with each failure.
TEST(AccountLoginThrottle, WaitsGrowPerNameAndAddressAndAreForgotten) {
  using namespace std::chrono_literals;
  LoginThrottle throttle;
  // A fixed instant that the steps below count from, so waits of minutes and hours are tested
  // without sleeping.
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  // Turns the throttle's exception into a yes or no, and checks on the way that each refusal gives
  // a positive time to wait.
  auto blocked = [&](const std::string& addr, const std::string& name, auto at) {
    try {
      throttle.check(addr, name, t0 + at);
      return false;
    } catch (const TooManyRequests& e) {
      EXPECT_GT(e.retry_after(), 0);
      return true;
    }
  };
  // Four failures leave the name free. The fifth, also at t0, starts a 30 s wait: blocked at 29 s,
  // free at 31 s.
  for (int i = 0; i < 4; ++i) throttle.failed("a1", "Ana", t0);
  EXPECT_FALSE(blocked("a1", "ana", 0s));
  throttle.failed("a1", "Ana", t0);
  EXPECT_TRUE(blocked("a1", "ANA", 29s)) << "the name waits from the guessing address";
  EXPECT_FALSE(blocked("a2", "ana", 29s)) << "the owner's address does not wait";
  EXPECT_FALSE(blocked("a1", "Bia", 29s)) << "the address is below its own limit";
  EXPECT_FALSE(blocked("a1", "ana", 31s));
  // The sixth failure comes at 31 s and waits 60 s, so until 91 s: blocked at 90 s, free at 92 s.
  throttle.failed("a1", "ana", t0 + 31s);
  EXPECT_TRUE(blocked("a1", "ana", 31s + 59s)) << "the wait doubled";
  EXPECT_FALSE(blocked("a1", "ana", 31s + 61s));
  throttle.succeeded("a2", "ANA");
  // At 61 s the wait until 91 s is still running, so the success from a2 must have left a1's count
  // alone.
  EXPECT_TRUE(blocked("a1", "ana", 31s + 30s)) << "a success elsewhere forgets nothing here";
  throttle.succeeded("a1", "ANA");
  // After the success this is the first failure of a new count. Had the six earlier ones been
  // kept, it would be the seventh and the name would be blocked at once.
  throttle.failed("a1", "ana", t0 + 100s);
  EXPECT_FALSE(blocked("a1", "ana", 100s)) << "a success forgets the name's failures";

  // Twenty names with one failure each: no name comes near its limit of five, so only the
  // address's limit can block a name not seen before.
  for (int i = 0; i < 20; ++i) throttle.failed("a9", "user" + std::to_string(i), t0);
  EXPECT_TRUE(blocked("a9", "someone-new", 1s)) << "many names from one address";
  throttle.succeeded("a9", "user1");
  EXPECT_TRUE(blocked("a9", "user1", 1s)) << "a success does not refill the address's budget";
  // Two hours later the twenty failures no longer count. Otherwise this would be the twenty-first,
  // and the address would be waiting for "y" too.
  throttle.failed("a9", "x", t0 + 2h);
  EXPECT_FALSE(blocked("a9", "y", 2h)) << "old failures are forgotten";
}

TEST(AccountLoginThrottle, AddressesCountByClient) {
  // An IPv4 address written in IPv6 form gets the same key as the plain one, and an IPv6 address
  // is cut to its first 64 bits, so neither another notation nor another host part starts a new
  // count. Text that is not an address is its own key.
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(LoginThrottle::address_key(address), key);

  LoginThrottle throttle;
  // The addresses 2001:db8::1 to 2001:db8::20 differ only in the last 64 bits and share one key.
  // Each failure uses a new name, so only the address's limit of 20 can be reached; the check
  // below then uses an address and a name that never failed.
  for (int i = 0; i < 20; ++i) throttle.failed("2001:db8::" + std::to_string(i + 1), "n" + std::to_string(i));
  EXPECT_THROW(throttle.check("2001:db8::ffff", "fresh"), TooManyRequests)
      << "one /64 network is one client";
}

}  // namespace
}  // namespace quillet::test
