// Story translation through the real server against a loopback stand-in of the AI service.
#include <gtest/gtest.h>

#include "standins/ai_service.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using test::AiServiceStandin;
using test::body_json;
using test::json;
using test::ServerOptions;
using test::story_body;
using test::TestServer;

// A published story with a shown chapter text and a hidden one.
json two_chapter_story() {
  // The two chapters differ in includeTranscript, and that flag decides which text may be sent for
  // translation and shown in the answer.
  json story = story_body("published");
  story["chapters"].push_back({{"key", "chapter-b7"}, {"label", "Later"}, {"required", false}});
  story["recordings"]["chapter1"] = {{"url", nullptr},
                                     {"transcript", "<p>Era uma <b>vez</b>.</p><p>Fim.</p>"},
                                     {"includeAudio", false},
                                     {"includeTranscript", true},
                                     {"photos", json::array()}};
  story["recordings"]["chapter-b7"] = {{"url", nullptr},
                                       {"transcript", "Private words"},
                                       {"includeAudio", false},
                                       {"includeTranscript", false},
                                       {"photos", json::array()}};
  return story;
}

class Translation : public ::testing::Test {
 protected:
  Translation() : server_(options()), c_(server_.client()) {
    // Besides the wanted chapter, the answer offers text for the hidden chapter and for one the
    // story does not have. Neither may reach the reader.
    ai_.answer_text(
        R"({"summary": "Un verano\njunto al mar.", "chapters": {"chapter1": "Once upon a time.\nThe end.", "chapter-b7": "leaked", "other": "x"}})");
    auto r = c_->post("/api/admin/stories", two_chapter_story());
    EXPECT_EQ(r->status / 100, 2) << r->body;
    id_ = body_json(r).value("id", "");
  }
  ServerOptions options() {
    ServerOptions o;
    o.env = {{"QUILLET_GEMINI_URL", ai_.url()}, {"QUILLET_GEMINI_API_KEY", "k"}};
    return o;
  }
  AiServiceStandin ai_;
  TestServer server_;
  std::unique_ptr<TestServer::Client> c_;
  std::string id_;
};

TEST_F(Translation, AnswersAndKeepsTheTranslationPerVersionAndLanguage) {
  auto r = c_->post("/api/stories/" + id_ + "/translate", {{"lang", "en"}});
  ASSERT_EQ(r->status, 200) << r->body;
  // Exact equality, so "chapter-b7" and "other" from the service's answer must be gone, while line
  // breaks inside the texts survive.
  json expected = {{"summary", "Un verano\njunto al mar."},
                   {"chapters", {{"chapter1", "Once upon a time.\nThe end."}}}};
  EXPECT_EQ(body_json(r), expected);
  ASSERT_EQ(ai_.seen().size(), 1u);
  const std::string prompt = ai_.prompt(0);
  EXPECT_NE(prompt.find("English"), std::string::npos);
  // The search is for a backslash followed by an n, because the story text sits in the prompt in
  // JSON-escaped form. The tags are gone and the paragraph boundary has become that line break.
  EXPECT_NE(prompt.find("Era uma vez.\\nFim."), std::string::npos) << prompt;  // plain text
  EXPECT_EQ(prompt.find("Private words"), std::string::npos);  // hidden text never leaves
  // The service is asked for JSON because its answer is read as an object of summary and chapters.
  // A missing field gives "" and fails the check.
  EXPECT_EQ(ai_.seen()[0].body.value("/generationConfig/responseMimeType"_json_pointer, ""),
            "application/json");

  EXPECT_EQ(body_json(c_->post("/api/stories/" + id_ + "/translate", {{"lang", "en"}})), expected);
  EXPECT_EQ(ai_.seen().size(), 1u) << "asked again for a kept translation";

  c_->post("/api/stories/" + id_ + "/translate", {{"lang", "it"}});
  EXPECT_EQ(ai_.seen().size(), 2u);

  json changed = two_chapter_story();
  // Only the summary differs, and that alone must be enough to stop the kept English text from
  // being used.
  changed["summary"] = "Another summary";
  ASSERT_EQ(c_->put("/api/admin/stories/" + id_, changed)->status, 200);
  c_->post("/api/stories/" + id_ + "/translate", {{"lang", "en"}});
  EXPECT_EQ(ai_.seen().size(), 3u) << "a changed story must be translated again";
}

TEST_F(Translation, RefusesWithMessages) {
  auto draft = c_->post("/api/admin/stories", story_body("draft"));
  const std::string draft_id = body_json(draft).value("id", "");
  struct Case {
    const char* name;
    std::string id;
    json body;
    int status;
  };
  // A draft gets the same status as an id that does not exist, so the status does not reveal that
  // there is a draft.
  const Case cases[] = {
      {"unknown language", id_, {{"lang", "fr"}}, 400},
      {"no language", id_, json::object(), 400},
      {"draft story", draft_id, {{"lang", "en"}}, 404},
      {"unknown story", "nope", {{"lang", "en"}}, 404},
  };
  for (const auto& c : cases) {
    auto r = c_->post("/api/stories/" + c.id + "/translate", c.body);
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_FALSE(body_json(r).value("error", "").empty()) << c.name;
  }
  // From here the service replies with prose instead of JSON. The fixture is new for each test, so
  // no Portuguese translation is kept that could hide the failure.
  ai_.answer_text("Sorry, I cannot help with that.");
  auto r = c_->post("/api/stories/" + id_ + "/translate", {{"lang", "pt"}});
  EXPECT_EQ(r->status, 502);
  EXPECT_FALSE(body_json(r).value("error", "").empty());
}

}  // namespace
}  // namespace quillet
