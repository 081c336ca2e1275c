// The error contract: every failure under /api/ is JSON {"error"} and the server keeps serving.
#include <gtest/gtest.h>

#include "support/test_server.h"
#include "transport/router.h"

namespace quillet::test {
namespace {

// Tries a path directly under /api/ and a deeper one under the admin prefix, then a POST, so the
// JSON answer is shown not to depend on the method or the depth.
TEST(ErrorContract, UnknownApiPathsAnswerJson404) {
  TestServer server;
  auto c = server.client();
  for (const char* path : {"/api/nope", "/api/admin/nope/deeper"}) {
    auto r = c->get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_TRUE(body_json(r).contains("error")) << path;
  }
  auto r = c->post("/api/nope", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(body_json(r).contains("error"));
}

TEST(ErrorContract, BadBodiesAnswer400AndTheServerKeepsServing) {
  ServerOptions options;
  options.single_user = false;
  TestServer server(options);
  auto c = server.client();
  // Broken syntax, valid JSON that is no object, bytes that are not UTF-8, deep nesting and sheer
  // size. The object nested 70 deep is only 146 bytes long, so its depth and not its size has to
  // refuse it.
  const std::string bodies[] = {
      "{",
      "{\"username\": }",
      "[1, 2]",
      "\"text\"",
      "null",
      "{\"username\": \"a\xff\xfe\", \"password\": \"secret1\"}",
      std::string(100000, '[') + std::string(100000, ']'),
      "{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}",
      std::string(1 << 20, '{'),
  };
  for (const char* path : {"/api/login", "/api/register"}) {
    for (const auto& body : bodies) {
      auto r = c->post_raw(path, body, "application/json");
      ASSERT_TRUE(r) << path << " " << body.substr(0, 40);
      // Size is judged before content: the megabyte of open braces is malformed too, yet must
      // answer 413.
      const int status = body.size() > kSmallBody ? 413 : 400;  // past the route's body budget
      EXPECT_EQ(r->status, status) << path << " " << body.substr(0, 40);
      EXPECT_TRUE(body_json(r).contains("error")) << r->body;
    }
  }
  auto r = c->get("/api/session");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace quillet::test
