// Stories over the API: lifecycle, public visibility, legacy records, categories, deletion with
// media, and ownership between accounts.
#include <gtest/gtest.h>

#include <set>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Server-made fields of a stored record; everything else is the content the client sent.
json content_of(json record) {
  // The record is a copy, so the caller's stays whole. Erasing a missing key does nothing, which
  // lets the same function take a request body or a draft without publishedAt.
  for (const char* f : {"id", "publishedAt", "updatedAt", "ownerName", "isOwner"}) record.erase(f);
  return record;
}

// A record without an id counts as no match instead of throwing.
bool listed(const json& list, const std::string& id) {
  for (const auto& s : list)
    if (s.value("id", "") == id) return true;
  return false;
}

TEST(Stories, DraftPublishUnpublishRepublish) {
  TestServer server;
  auto c = server.client();
  json body = story_body("draft");
  // The client tries to set three fields that belong to the server. None may be taken over: the id
  // is a new one, the owner is "local" and a draft has no publishedAt.
  body["id"] = "chosen-by-client";
  body["ownerName"] = "mallory";
  body["publishedAt"] = "1999-01-01T00:00:00.000Z";
  auto r = c->post("/api/admin/stories", body);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status / 100, 2) << r->body;
  const json created = body_json(r);
  const std::string id = created.value("id", "");
  EXPECT_NE(id, "chosen-by-client");
  EXPECT_EQ(created["ownerName"], "local");
  EXPECT_EQ(created["isOwner"], true);
  EXPECT_FALSE(created.contains("publishedAt"));
  // A time such as 1999-01-01T00:00:00.000Z has 24 characters.
  EXPECT_EQ(created["updatedAt"].get<std::string>().size(), 24u);

  // A draft is invisible to the public endpoints but readable by the logged-in user.
  EXPECT_FALSE(listed(body_json(c->get("/api/stories")), id));
  r = c->get("/api/stories/" + id);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(body_json(r).contains("error"));
  // Apart from the server's own fields, the stored draft must equal what a plain draft body holds,
  // with nothing added or lost.
  EXPECT_EQ(content_of(body_json(c->get("/api/admin/stories/" + id))),
            content_of(story_body("draft")));

  r = c->put("/api/admin/stories/" + id, story_body("published"));
  ASSERT_EQ(r->status, 200) << r->body;
  // The first publication sets this time, and it is kept here to compare with after the story was
  // withdrawn and published again.
  const std::string first_published = body_json(r).value("publishedAt", "");
  EXPECT_EQ(first_published.size(), 24u);
  const json public_list = body_json(c->get("/api/stories"));
  ASSERT_TRUE(listed(public_list, id));
  // The server holds one story, so the first entry is the one just published.
  const json summary = public_list[0];
  for (const char* f : {"storyName", "userName", "place", "category", "startDate", "publishedAt"})
    EXPECT_TRUE(summary.contains(f)) << f;
  EXPECT_EQ(body_json(c->get("/api/stories/" + id))["storyName"], "The Harbour");

  r = c->put("/api/admin/stories/" + id, story_body("draft"));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(listed(body_json(c->get("/api/stories")), id));
  EXPECT_EQ(c->get("/api/stories/" + id)->status, 404);

  r = c->put("/api/admin/stories/" + id, story_body("published"));
  const json republished = body_json(r);
  // Publishing again keeps the first date, while updatedAt moves on. The times can be compared as
  // strings because their fixed width makes text order equal to time order.
  EXPECT_EQ(republished["publishedAt"], first_published);
  EXPECT_GE(republished["updatedAt"].get<std::string>(), first_published);

  const json admin_list = body_json(c->get("/api/admin/stories"));
  ASSERT_EQ(admin_list.size(), 1u);
  for (const char* f :
       {"id", "status", "storyName", "ownerName", "place", "category", "isOwner", "updatedAt"})
    EXPECT_TRUE(admin_list[0].contains(f)) << f;
  EXPECT_EQ(admin_list[0]["isOwner"], true);
}

TEST(Stories, ListsCarryEveryTextExactly) {
  TestServer server;
  auto c = server.client();
  // These titles break JSON that is put together carelessly: quotes, a backslash, line breaks,
  // characters of several bytes, markup and an empty text.
  const std::string titles[] = {"\"Quoted\" \\ back", "tab\tnew\nline\r",
                                "ctrl  end",  "Ação, città, 故事 🎙",
                                "</script><b>x</b>",  ""};
  for (const auto& title : titles) {
    json body = story_body("published");
    // Control characters other than blanks are dropped at save.
    body["storyName"] = title == "ctrl  end" ? "ctrl \x01\x1f end" : title;
    // The place carries the same text, so a second field of the lists is checked with the same
    // difficult values.
    body["place"] = body["storyName"];
    ASSERT_EQ(c->post("/api/admin/stories", body)->status, 201);
  }
  for (const char* path : {"/api/stories", "/api/admin/stories"}) {
    auto r = c->get(path);
    const json list = json::parse(r->body);  // throws on a malformed answer
    // A multiset ignores the order of the list but still notices a title that is missing or listed
    // twice.
    std::multiset<std::string> names, places;
    for (const auto& s : list) {
      names.insert(s["storyName"].get<std::string>());
      places.insert(s["place"].get<std::string>());
    }
    EXPECT_EQ(names, std::multiset<std::string>(std::begin(titles), std::end(titles))) << path;
    EXPECT_EQ(places, names) << path;
  }
}

TEST(Stories, LegacyStoryIsAnsweredUnchanged) {
  TestServer server;
  auto c = server.client();
  const std::string audio = upload_recording(*c);
  // A record of the older shape has labels in recordingLabels and no chapters, and some of its
  // recordings are null. Each of these must come back as sent, without being turned into the newer
  // shape.
  const json legacy = {
      {"status", "published"},
      {"userName", "Rui"},
      {"storyName", "Old times"},
      {"place", "Braga"},
      {"category", "Work"},
      {"summary", ""},
      {"startDate", "1970"},
      {"endDate", "1980"},
      {"recordingLabels", {{"howItStarted", "The start"}, {"lessonsLearned", "What I learned"}}},
      {"recordings",
       {{"howItStarted", {{"url", audio}, {"transcript", "plain text\nsecond line"}}},
        {"whatHappened", nullptr},
        {"howItTurnedOut", {{"url", nullptr}, {"transcript", "only text"}}},
        {"lessonsLearned", nullptr}}}};
  auto r = c->post("/api/admin/stories", legacy);
  ASSERT_EQ(r->status / 100, 2) << r->body;
  const std::string id = body_json(r)["id"];
  const json stored = body_json(c->get("/api/stories/" + id));
  EXPECT_FALSE(stored.contains("chapters"));
  // The comparison covers the whole content, so a null recording that was left out would fail it
  // as well.
  EXPECT_EQ(content_of(stored), legacy);
}

TEST(Stories, RemovedChapterDisappears) {
  TestServer server;
  auto c = server.client();
  json body = story_body("draft");
  // The extra chapter has an entry in two places, the chapter list and the recordings, and both
  // must go.
  body["chapters"].push_back({{"key", "chapter-lx3k9a"}, {"label", "Later"}, {"required", false}});
  body["recordings"]["chapter-lx3k9a"] = {{"url", nullptr}, {"transcript", "gone soon"}};
  const std::string id = body_json(c->post("/api/admin/stories", body))["id"];
  // A save replaces the whole content. The body without the chapter therefore removes it, rather
  // than being merged into what was stored.
  ASSERT_EQ(c->put("/api/admin/stories/" + id, story_body("draft"))->status, 200);
  const json stored = body_json(c->get("/api/admin/stories/" + id));
  EXPECT_EQ(stored["chapters"].size(), 1u);
  EXPECT_FALSE(stored["recordings"].contains("chapter-lx3k9a"));
}

TEST(Stories, CategoriesAreDistinctAndNonEmpty) {
  TestServer server;
  auto c = server.client();
  // Four stories give two categories: "Family" counts once, and the empty one is left out.
  for (const char* category : {"Family", "Work", "Family", ""}) {
    json body = story_body("draft");
    body["category"] = category;
    ASSERT_EQ(c->post("/api/admin/stories", body)->status / 100, 2);
  }
  json categories = body_json(c->get("/api/categories"));
  // The order of the answer is not part of what is tested, so it is sorted before comparing.
  std::sort(categories.begin(), categories.end());
  EXPECT_EQ(categories, json({"Family", "Work"}));
}

TEST(Stories, DeleteRemovesOnlyMediaNothingElseUses) {
  TestServer server;
  auto c = server.client();
  // The uploads differ in who uses them: the recording and own_photo belong to story a alone,
  // shared_photo to a and b, and the logo to a and the settings.
  const std::string audio = upload_recording(*c);
  const std::string shared_photo = upload_photo(*c);
  const std::string own_photo = upload_photo(*c, "photo.jpg");
  const std::string logo = upload_photo(*c, "photo.gif");
  // This is a use outside the stories, so looking for other stories alone would not be enough to
  // keep the logo.
  ASSERT_EQ(c->put("/api/admin/settings", {{"appLogoUrl", logo}})->status, 200);
  const std::string a = body_json(c->post(
      "/api/admin/stories", story_body("published", audio, {shared_photo, own_photo, logo})))["id"];
  const std::string b =
      body_json(c->post("/api/admin/stories", story_body("draft", "", {shared_photo})))["id"];

  auto r = c->del("/api/admin/stories/" + a);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(c->get("/api/admin/stories/" + a)->status, 404);
  // A second deletion finds nothing and says so with 404.
  EXPECT_EQ(c->del("/api/admin/stories/" + a)->status, 404);
  // With a gone, the two uploads that nothing else uses are gone too. The shared photo is still
  // held by b and the logo by the settings.
  EXPECT_EQ(c->get(audio)->status, 404);
  EXPECT_EQ(c->get(own_photo)->status, 404);
  EXPECT_EQ(c->get(shared_photo)->status, 200);
  EXPECT_EQ(c->get(logo)->status, 200) << "the application logo was removed";
  EXPECT_EQ(c->get("/api/admin/stories/" + b)->status, 200);
}

TEST(Stories, OnlyTheCreatorChangesOrDeletesInMultiUserMode) {
  TestServer server({.single_user = false, .data_dir = {}, .env = {}});
  auto visitor = server.client();
  // Story "x" does not exist, yet the answer is 401 and not 404, so a visitor learns nothing about
  // which ids are in use.
  for (const char* path : {"/api/admin/stories", "/api/categories", "/api/admin/stories/x"})
    EXPECT_EQ(visitor->get(path)->status, 401) << path;
  EXPECT_EQ(visitor->post("/api/admin/stories", story_body("draft"))->status, 401);
  EXPECT_EQ(visitor->upload("/api/admin/upload", fixture("tone.wav"), "recording.wav", "audio/wav")
                ->status,
            401);

  auto ana = server.client();
  auto rui = server.client();
  // Registering also logs the client in: the story posted next already belongs to "ana" without a
  // separate login.
  ASSERT_EQ(
      ana->post("/api/register", {{"username", "ana"}, {"password", "secret1"}})->status / 100, 2);
  ASSERT_EQ(
      rui->post("/api/register", {{"username", "rui"}, {"password", "secret2"}})->status / 100, 2);
  const json created = body_json(ana->post("/api/admin/stories", story_body("published")));
  const std::string id = created["id"];
  EXPECT_EQ(created["ownerName"], "ana");

  // Other users may read the story. The owner's name is the same for all of them, but isOwner
  // depends on who asks: false for rui and true for ana.
  const json seen = body_json(rui->get("/api/admin/stories/" + id));
  EXPECT_EQ(seen["isOwner"], false);
  EXPECT_EQ(seen["ownerName"], "ana");
  EXPECT_EQ(body_json(rui->get("/api/admin/stories"))[0]["isOwner"], false);
  EXPECT_EQ(body_json(ana->get("/api/admin/stories"))[0]["isOwner"], true);

  json changed = story_body("draft");
  changed["storyName"] = "Taken over";
  // Both requests are sent while the array is filled, so the checks below see two finished
  // answers. The story is visible to rui, which is why the refusal is 403 and not 404.
  const httplib::Result refusals[] = {rui->put("/api/admin/stories/" + id, changed),
                                      rui->del("/api/admin/stories/" + id)};
  for (const auto& r : refusals) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(body_json(r).contains("error"));
  }
  // The visitor still finds the story under its old name. This rules out both refused changes,
  // since the body would also have made it a draft and so hidden it.
  EXPECT_EQ(body_json(visitor->get("/api/stories/" + id))["storyName"], "The Harbour");
  // The body refused to rui is accepted from ana, so the refusal was about the sender and not the
  // content.
  EXPECT_EQ(ana->put("/api/admin/stories/" + id, changed)->status, 200);
  EXPECT_EQ(ana->del("/api/admin/stories/" + id)->status, 200);
}

}  // namespace
}  // namespace quillet::test
