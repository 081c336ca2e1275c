// A backup carries the account's interview questions and each chapter's question: restored into
// an empty installation, both are back; a backup without questions leaves those here alone.
#include <gtest/gtest.h>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

using Client = TestServer::Client;

// Asks for the prepared backup once, as a second GET would not be answered with it. A failed
// request gives an empty string, so nothing is read through a null result.
std::string download_backup(Client& c) {
  const json made = body_json(c.post("/api/admin/backup"));
  auto r = c.get("/api/admin/backup/" + made.value("id", ""));
  EXPECT_TRUE(r && r->status == 200);
  return r ? r->body : "";
}

// Sends the whole archive as part 0, which is enough for the small libraries here, and returns the
// report of the finish.
json restore_backup(Client& c, const std::string& archive) {
  const std::string id = body_json(c.post("/api/admin/restore")).value("id", "");
  auto r = c.post_raw("/api/admin/restore/" + id + "/parts/0", archive, "application/octet-stream");
  EXPECT_EQ(r->status, 200) << r->body;
  r = c.post("/api/admin/restore/" + id + "/finish");
  EXPECT_EQ(r->status, 200) << r->body;
  return body_json(r);
}

json questions(Client& c) { return body_json(c.get("/api/account/questions"))["questions"]; }

// Changes the account's list in two ways, a question of its own added and `school-02` hidden, so
// comparing the whole lists covers both.
TEST(BackupQuestions, ChapterQuestionsAndOwnQuestionsComeBack) {
  TestServer here;
  auto c = here.client();
  json story = story_body("published");
  story["chapters"][0]["question"] = "Qual é a lembrança mais antiga que você tem?";
  auto r = c->post("/api/admin/stories", story);
  ASSERT_EQ(r->status, 201) << r->body;
  // The same id is looked up in the other installation later: a restored story keeps its id.
  const std::string id = body_json(r)["id"];
  ASSERT_EQ(c->post("/api/account/questions", {{"theme", "food"}, {"text", "Qual era o bolo da vó?"}})->status, 201);
  ASSERT_EQ(c->put("/api/account/questions/school-02", {{"hidden", true}})->status, 200);
  // Read after both changes and before the backup; both later comparisons are made against it.
  const json mine = questions(*c);
  const std::string archive = download_backup(*c);

  TestServer empty;
  auto e = empty.client();
  const json report = restore_backup(*e, archive);
  EXPECT_EQ(report["added"], 1);
  EXPECT_EQ(report["questions"], true);
  EXPECT_EQ(questions(*e), mine);
  EXPECT_EQ(body_json(e->get("/api/admin/stories/" + id))["chapters"][0]["question"],
            "Qual é a lembrança mais antiga que você tem?");

  // A backup made without questions restores without touching the ones here.
  TestServer bare;
  // Its library has a story but no change to the questions. The backup goes into `e`, which by now
  // holds the restored ones, so a restore that emptied or reset the list would show.
  auto b = bare.client();
  ASSERT_EQ(b->post("/api/admin/stories", story_body("draft"))->status, 201);
  EXPECT_EQ(restore_backup(*e, download_backup(*b))["questions"], false);
  EXPECT_EQ(questions(*e), mine);
}

}  // namespace
}  // namespace quillet::test
