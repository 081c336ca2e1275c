// A person's interview questions: own questions added, edited, hidden and deleted; edits and
// hidden marks on built-in ones; per account; hostile bodies and keys; a chapter's question.
#include <gtest/gtest.h>

#include <string>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Unwraps the "questions" list from the account's answer without checking the status, so a refused
// request shows up as a mismatch in the caller's comparison. Tests that care about the status call
// the endpoint themselves.
json questions(TestServer::Client& c) { return body_json(c.get("/api/account/questions"))["questions"]; }

TEST(Questions, OwnQuestionAddedEditedHiddenDeletedAndKeptAcrossARestart) {
  TempDir dir;
  ServerOptions options;
  options.data_dir = dir.path();
  TestServer server(options);
  auto c = server.client();
  EXPECT_EQ(questions(*c), json::array());

  // The surrounding spaces go and the line break inside becomes one space, so "  Qual era o
  // bolo\nda vó? " comes back as "Qual era o bolo da vó?".
  auto r = c->post("/api/account/questions", {{"theme", "food"}, {"text", "  Qual era o bolo\nda vó? "}});
  ASSERT_EQ(r->status, 201) << r->body;
  const json made = body_json(r);
  const std::string key = made["key"];
  EXPECT_EQ(key.rfind("own-", 0), 0u) << key;
  // The whole object is compared, so the answer must carry exactly these four fields, with hidden
  // false although the request never sent it.
  EXPECT_EQ(made, (json{{"key", key}, {"theme", "food"}, {"text", "Qual era o bolo da vó?"}, {"hidden", false}}));

  r = c->put("/api/account/questions/" + key, {{"hidden", true}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["text"], "Qual era o bolo da vó?") << "absent fields keep their values";
  // This edit leaves hidden out, so the mark set by the previous request must survive it. The list
  // read after the restart checks that, expecting the new text and theme together with hidden
  // true.
  r = c->put("/api/account/questions/" + key, {{"text", "Qual era o doce da vó?"}, {"theme", "traditions"}});
  ASSERT_EQ(r->status, 200) << r->body;

  // Edits and hidden marks of built-in questions, in the order they were first made.
  ASSERT_EQ(c->put("/api/account/questions/childhood-03", {{"hidden", true}})->status, 200);
  ASSERT_EQ(c->put("/api/account/questions/school-12", {{"text", "Qual era o caminho da escola?"}})->status, 200);

  // The first server has to be down before the second opens the same data directory. What the
  // second one lists can then come only from what was stored there.
  server.kill();
  TestServer again(options);
  auto c2 = again.client();
  // The own question comes first with its theme. Entries for built-in questions carry no theme,
  // and an empty text means that only the hidden mark was set, as for childhood-03.
  EXPECT_EQ(questions(*c2), (json{
      {{"key", key}, {"theme", "traditions"}, {"text", "Qual era o doce da vó?"}, {"hidden", true}},
      {{"key", "childhood-03"}, {"text", ""}, {"hidden", true}},
      {{"key", "school-12"}, {"text", "Qual era o caminho da escola?"}, {"hidden", false}}}));

  EXPECT_EQ(c2->del("/api/account/questions/" + key)->status, 200);
  // Deleting a built-in key removes only this account's changes to it. With the entry gone, the
  // same request answers 404 the second time, and school-12 is the one entry left in the list.
  EXPECT_EQ(c2->del("/api/account/questions/childhood-03")->status, 200) << "back to the library's";
  EXPECT_EQ(c2->del("/api/account/questions/childhood-03")->status, 404);
  EXPECT_EQ(questions(*c2).size(), 1u);
}

TEST(Questions, HostileBodiesAndKeysAreRefusedWithAMessageAndChangeNothing) {
  TestServer server;
  auto c = server.client();
  // One character over the limit: 501 is refused here, while the 500 accented characters further
  // down are accepted.
  const std::string long_text(501, 'a');
  const std::string long_accented(300, 'x');
  struct Case {
    const char* what;
    std::string method, path;
    json body;
    int status;
  };
  // The cases share one server and run in order, which works because each is refused and leaves
  // nothing behind. The last one relies on it: food-01 was just refused for its long text, so
  // deleting it must find no entry and answer 404.
  const Case cases[] = {
      {"no text", "POST", "/api/account/questions", {{"theme", "food"}}, 400},
      {"blank text", "POST", "/api/account/questions", {{"theme", "food"}, {"text", " \n\t "}}, 400},
      {"text too long", "POST", "/api/account/questions", {{"theme", "food"}, {"text", long_text}}, 400},
      {"text not a string", "POST", "/api/account/questions", {{"theme", "food"}, {"text", 12}}, 400},
      {"text an object", "POST", "/api/account/questions", {{"theme", "food"}, {"text", {{"a", 1}}}}, 400},
      {"no theme", "POST", "/api/account/questions", {{"text", "Onde?"}}, 400},
      {"theme with a path", "POST", "/api/account/questions", {{"theme", "../food"}, {"text", "Onde?"}}, 400},
      {"theme in capitals", "POST", "/api/account/questions", {{"theme", "FOOD"}, {"text", "Onde?"}}, 400},
      {"hidden not a boolean", "POST", "/api/account/questions", {{"theme", "food"}, {"text", "Onde?"}, {"hidden", "yes"}}, 400},
      {"body an array", "POST", "/api/account/questions", json::array({1, 2}), 400},
      {"body a string", "POST", "/api/account/questions", "text", 400},
      {"own key never made", "PUT", "/api/account/questions/own-nothere", {{"text", "Onde?"}}, 404},
      {"key of no kind", "PUT", "/api/account/questions/childhood", {{"hidden", true}}, 404},
      {"key with four digits", "PUT", "/api/account/questions/childhood-0001", {{"hidden", true}}, 404},
      {"key with a dot", "PUT", "/api/account/questions/child.hood-01", {{"hidden", true}}, 404},
      {"built-in text too long", "PUT", "/api/account/questions/food-01", {{"text", long_text}}, 400},
      {"delete an unknown key", "DELETE", "/api/account/questions/food-01", json::object(), 404},
  };
  for (const Case& k : cases) {
    httplib::Result r = k.method == "POST" ? c->post(k.path, k.body)
                        : k.method == "PUT" ? c->put(k.path, k.body)
                                            : c->del(k.path);
    // A result is empty when no answer arrived at all, and reading its status would then
    // dereference null, so this check has to stop the test.
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    EXPECT_FALSE(body_json(r).value("error", "").empty()) << k.what;
  }
  // One look at the end covers the whole table: had any refused request stored something, the list
  // would not be empty.
  EXPECT_EQ(questions(*c), json::array());

  // Malformed JSON and invalid UTF-8 in the text.
  auto r = c->post_raw("/api/account/questions", "{\"theme\":\"food\",\"text\":", "application/json");
  EXPECT_EQ(r->status, 400) << r->body;
  // These bodies are sent raw because the JSON library could not produce them: it writes only
  // complete documents, and by default it throws when asked to write a string that is not valid
  // UTF-8.
  r = c->post_raw("/api/account/questions", "{\"theme\":\"food\",\"text\":\"a\xff\xfe\"}", "application/json");
  EXPECT_EQ(r->status, 400) << r->body;

  // 500 characters of two bytes each pass; control characters are dropped.
  std::string accented;
  // The text ends up 1000 bytes long, twice the limit if bytes were counted, so its acceptance
  // shows that the limit counts characters.
  for (int i = 0; i < 500; ++i) accented += "é";
  EXPECT_EQ(c->post("/api/account/questions", {{"theme", "food"}, {"text", accented}})->status, 201);
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // read as the single escape 1b, not as the byte 01 and the letter b.
  r = c->post("/api/account/questions", {{"theme", "food"}, {"text", std::string("a\x01" "b\x7f" "c")}});
  EXPECT_EQ(body_json(r)["text"], "abc");
}

TEST(Questions, EachAccountHasItsOwnAndVisitorsHaveNone) {
  TestServer server(ServerOptions{.single_user = false});
  auto ana = server.client();
  auto bia = server.client();
  ASSERT_EQ(ana->post("/api/register", {{"username", "Ana"}, {"password", "secret1"}})->status, 200);
  ASSERT_EQ(bia->post("/api/register", {{"username", "Bia"}, {"password", "secret1"}})->status, 200);
  auto r = ana->post("/api/account/questions", {{"theme", "work"}, {"text", "Quem era o seu sócio?"}});
  ASSERT_EQ(r->status, 201);
  const std::string key = body_json(r)["key"];
  EXPECT_EQ(questions(*ana).size(), 1u);
  EXPECT_EQ(questions(*bia), json::array());
  // Bia gets 404, the same answer as for a key that was never made, so it does not tell her that
  // the question exists in another account.
  EXPECT_EQ(bia->put("/api/account/questions/" + key, {{"hidden", true}})->status, 404);
  EXPECT_EQ(bia->del("/api/account/questions/" + key)->status, 404);
  auto visitor = server.client();
  EXPECT_EQ(visitor->get("/api/account/questions")->status, 401);
  EXPECT_EQ(visitor->post("/api/account/questions", {{"theme", "work"}, {"text", "x"}})->status, 401);
}

TEST(Questions, AChapterKeepsItsQuestionWithinBounds) {
  TestServer server;
  auto c = server.client();
  json body = story_body("draft");
  body["chapters"][0]["question"] = "Qual é a lembrança mais antiga que você tem?";
  // The label holds the same words as the question, so the test reads the question field by name
  // to show that it is stored in its own right.
  body["chapters"][0]["label"] = "Qual é a lembrança mais antiga que você tem?";
  auto r = c->post("/api/admin/stories", body);
  ASSERT_EQ(r->status, 201) << r->body;
  const std::string id = body_json(r)["id"];
  EXPECT_EQ(body_json(c->get("/api/admin/stories/" + id))["chapters"][0]["question"],
            "Qual é a lembrança mais antiga que você tem?");

  const std::string too_long(501, 'q');
  struct Case {
    const char* what;
    json question;
  };
  const Case cases[] = {{"a number", 7}, {"a list", json::array({"a"})}, {"too long", too_long}};
  for (const Case& k : cases) {
    // Each case starts from a fresh copy of the good body, so the question is the only thing wrong
    // with it and the message must name that field by its path.
    json bad = body;
    bad["chapters"][0]["question"] = k.question;
    r = c->put("/api/admin/stories/" + id, bad);
    EXPECT_EQ(r->status, 400) << k.what;
    EXPECT_NE(body_json(r).value("error", "").find("chapters[0].question"), std::string::npos) << r->body;
  }
  // Saving a story replaces the chapter's question instead of merging it: leaving the field out
  // removes it, and the story read back lacks the field altogether rather than holding an empty
  // text.
  json cleared = body;
  cleared["chapters"][0].erase("question");
  ASSERT_EQ(c->put("/api/admin/stories/" + id, cleared)->status, 200);
  EXPECT_FALSE(body_json(c->get("/api/admin/stories/" + id))["chapters"][0].contains("question"));
}

}  // namespace
}  // namespace quillet::test
