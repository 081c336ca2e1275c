// AI revision through the real server against a loopback stand-in of the AI service.
#include <gtest/gtest.h>

#include "standins/ai_service.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using test::AiServiceStandin;
using test::body_json;
using test::json;
using test::ServerOptions;
using test::TestServer;

ServerOptions pointing_at(const AiServiceStandin& ai, std::map<std::string, std::string> env = {}) {
  ServerOptions o;
  o.env = {{"QUILLET_GEMINI_URL", ai.url()}, {"QUILLET_GEMINI_MODEL", "test-model"}};
  for (auto& [k, v] : env) o.env[k] = v;
  return o;
}

TEST(Revision, AsksTheServiceAndReducesTheAnswer) {
  AiServiceStandin ai;
  // The answer holds a code fence, an onclick attribute, a link and a script. In the expected HTML
  // the link's words stay without their tag, while the script goes together with its content.
  ai.answer_text(
      "```html\n<p onclick=\"steal()\">Revised <b>text</b> <a href=\"x\">here</a></p>"
      "<script>alert(1)</script><ul><li>one</li></ul>\n```");
  TestServer server(pointing_at(ai));
  auto c = server.client();
  // Stored before the loop because the cases lean on it: each sends no key, and the stored preset
  // case names no style, so "executive" can reach its prompt only from here.
  ASSERT_EQ(c->put("/api/admin/settings",
                   {{"geminiApiKey", "stored-key-123"}, {"aiPromptPreset", "executive"}})
                ->status,
            200);

  struct Case {
    const char* name;
    json body;
    const char* style_word;  // a word of the style's instruction
  };
  const Case cases[] = {
      {"explicit preset", {{"text", "<p>era uma vez</p>"}, {"preset", "formal"}}, "scholarly"},
      {"stored preset", {{"text", "<p>era uma vez</p>"}}, "executive"},
      {"custom instruction",
       {{"text", "<p>era uma vez</p>"}, {"customPrompt", "Make it shorter please"}},
       "Make it shorter please"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto r = c->post("/api/admin/revise-text", cases[i].body);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(body_json(r)["revisedHtml"], "<p>Revised <b>text</b> here</p><ul><li>one</li></ul>");
    auto seen = ai.seen();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].path, "/v1beta/models/test-model:generateContent");  // no key in the URL
    EXPECT_EQ(seen[i].api_key, "stored-key-123");
    EXPECT_NE(ai.prompt(i).find("<p>era uma vez</p>"), std::string::npos);
    EXPECT_NE(ai.prompt(i).find(cases[i].style_word), std::string::npos) << ai.prompt(i);
  }
}

TEST(Revision, KeysAndFailuresBecomeMessages) {
  AiServiceStandin ai;
  {
    TestServer server(pointing_at(ai));  // no stored key, none configured
    auto r = server.client()->post("/api/admin/revise-text", {{"text", "<p>x</p>"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(body_json(r).value("error", "").find("Settings"), std::string::npos) << r->body;
    // The refusal has to come before the service is contacted, not from its answer.
    EXPECT_TRUE(ai.seen().empty());
  }
  TestServer server(pointing_at(ai, {{"QUILLET_GEMINI_API_KEY", "server-key"}}));
  auto c = server.client();
  // The service's 400 comes back as 502, because the caller's request was fine and the failure
  // lies upstream. The service's own wording is kept in the message.
  ai.answer_error(400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT");
  auto r = c->post("/api/admin/revise-text", {{"text", "<p>x</p>"}});
  EXPECT_EQ(r->status, 502);
  EXPECT_NE(body_json(r).value("error", "").find("API key not valid"), std::string::npos);
  EXPECT_EQ(ai.seen().back().api_key, "server-key");

  // Blank text and an unknown preset. This server has a key, so a 400 here cannot be the
  // missing-key refusal above.
  const json refused[] = {{{"text", "   "}}, {{"text", "<p>x</p>"}, {"preset", "pirate"}}};
  for (const auto& body : refused) {
    auto bad = c->post("/api/admin/revise-text", body);
    EXPECT_EQ(bad->status, 400) << body.dump();
    EXPECT_FALSE(body_json(bad).value("error", "").empty());
  }

  // Nothing is expected to listen on port 1, so the connection itself fails. That gives 503,
  // distinct from the 502 for a service that answered with an error.
  TestServer unreachable(pointing_at(
      ai, {{"QUILLET_GEMINI_API_KEY", "k"}, {"QUILLET_GEMINI_URL", "http://127.0.0.1:1"}}));
  auto down = unreachable.client()->post("/api/admin/revise-text", {{"text", "<p>x</p>"}});
  EXPECT_EQ(down->status, 503);
  EXPECT_NE(body_json(down).value("error", "").find("could not be reached"), std::string::npos);
}

}  // namespace
}  // namespace quillet
