// Host and Origin checks: only this server's own names are answered, and state-changing requests
// from other sites are refused (DNS rebinding, cross-site request forgery).
#include <gtest/gtest.h>

#include "support/test_server.h"

namespace quillet::test {
namespace {

// Written by hand so that Host and Origin can be wrong or absent. An empty value leaves the header
// out altogether instead of sending it blank.
std::string request(const std::string& method, const std::string& path, const std::string& host,
                    const std::string& origin = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\n";
  if (!host.empty()) r += "Host: " + host + "\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  // States an empty body explicitly, so the server has nothing to wait for after the headers.
  if (method != "GET") r += "Content-Type: application/json\r\nContent-Length: 0\r\n";
  return r + "Connection: close\r\n\r\n";
}

// Runs with accounts, since the public host name is answered only in that mode, as the last test
// shows.
TEST(Guard, HostAndOriginTable) {
  ServerOptions options;
  options.single_user = false;
  options.env = {{"QUILLET_PUBLIC_HOST", "stories.example.org"}};
  TestServer server(options);
  // The port is known only once the server runs, so the table is built after it.
  const std::string port = std::to_string(server.port());
  const std::string own = "127.0.0.1:" + port;
  struct Case {
    const char* method;
    std::string host;
    std::string origin;
    int status;
  };
  // A local name needs the server's own port, while the public name passes with another port or
  // none. Names are compared whole, so localhost.attacker.example fails. A foreign Origin is
  // harmless on a GET but gives 403 on POST, PUT and DELETE, and "null" counts as foreign.
  const Case cases[] = {
      {"GET", own, "", 200},
      {"GET", "localhost:" + port, "", 200},
      {"GET", "LOCALHOST:" + port, "", 200},
      {"GET", "[::1]:" + port, "", 200},
      {"GET", "stories.example.org", "", 200},
      {"GET", "stories.example.org:8443", "", 200},
      {"GET", "attacker.example", "", 421},
      {"GET", "127.0.0.1", "", 421},
      {"GET", "127.0.0.1:1", "", 421},
      {"GET", "localhost.attacker.example:" + port, "", 421},
      {"GET", "", "", 400},  // HTTP/1.1 without a Host header is malformed
      {"GET", own, "https://attacker.example", 200},
      {"POST", own, "", 200},
      {"POST", own, "http://" + own, 200},
      {"POST", own, "http://localhost:" + port, 200},
      {"POST", "stories.example.org", "https://stories.example.org", 200},
      {"POST", own, "https://attacker.example", 403},
      {"POST", own, "http://127.0.0.1:1", 403},
      {"POST", own, "null", 403},
      {"POST", own, "http://" + own + ".attacker.example", 403},
      {"DELETE", own, "https://attacker.example", 403},
      {"PUT", own, "https://attacker.example", 403},
  };
  for (const auto& c : cases) {
    // Reads go to the session and the other methods to logout, neither of which needs a body or a
    // login here.
    const std::string path = std::string(c.method) == "GET" ? "/api/session" : "/api/logout";
    const std::string answer =
        raw_exchange(server.port(), request(c.method, path, c.host, c.origin));
    EXPECT_EQ(raw_status(answer), c.status)
        << c.method << " Host=" << c.host << " Origin=" << c.origin;
    // Refusals must also carry the JSON error, even those made before a route is chosen.
    if (c.status >= 400) EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
  }
}

// Announces 400,000,000 bytes but sends one, so a server that waited for the body would not
// answer. The 413 has to come from Content-Length alone.
TEST(Guard, OversizedJsonBodiesAreRefusedBeforeReading) {
  TestServer server;
  const std::string answer = raw_exchange(
      server.port(),
      "PUT /api/admin/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
          "\r\nContent-Type: application/json\r\nContent-Length: 400000000\r\n"
          "Connection: close\r\n\r\n{");
  EXPECT_EQ(raw_status(answer), 413);
  EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
  EXPECT_EQ(server.client()->get("/api/session")->status, 200);
}

// The second request differs only in its Host, which shows that the name caused the 421 and not
// the path or the mode.
TEST(Guard, PublicHostIsNotAnsweredInSingleUserMode) {
  TestServer server(ServerOptions{true, {}, {{"QUILLET_PUBLIC_HOST", "stories.example.org"}}});
  EXPECT_EQ(raw_status(
                raw_exchange(server.port(), request("GET", "/api/session", "stories.example.org"))),
            421);
  EXPECT_EQ(raw_status(raw_exchange(
                server.port(),
                request("GET", "/api/session", "127.0.0.1:" + std::to_string(server.port())))),
            200);
}

}  // namespace
}  // namespace quillet::test
