// The error contract: every failure under /api/ is JSON {"error"} and the server keeps serving.
#include <gtest/gtest.h>

#include "support/test_server.h"

namespace quillet::test {
namespace {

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

}  // namespace
}  // namespace quillet::test
