// Upload to the hosted edition between two real servers on loopback: a desktop one in single-user
// mode and a hosted one in multi-user mode.
#include <gtest/gtest.h>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using test::body_json;
using test::json;
using test::ServerOptions;
using test::story_body;
using test::TestServer;

constexpr const char* kPassword = "correct horse battery";

ServerOptions multi_user() {
  ServerOptions o;
  o.single_user = false;
  return o;
}

// The address is the only thing set here; the server mode stays at its default.
ServerOptions uploading_to(const std::string& base) {
  ServerOptions o;
  o.env = {{"QUILLET_HOSTED_URL", base}};
  return o;
}

class Hosted : public ::testing::Test {
 protected:
  // The hosted server has to be up first, because the desktop one is given its address through the
  // environment at start.
  Hosted() : hosted_(multi_user()), desktop_(uploading_to(hosted_.base_url())) {
    auto account = hosted_.client();
    // Dividing by 100 accepts any success code: 200 and 201 both give 2.
    EXPECT_EQ(
        account->post("/api/register", {{"username", "ana"}, {"password", kPassword}})->status /
            100,
        2);
    c_ = desktop_.client();
    set_credentials("ana", kPassword);
  }

  // The settings are expected to be accepted even with a wrong password. The login is only put to
  // the test by the upload, which is where a bad one shows.
  void set_credentials(const std::string& user, const std::string& password) {
    auto r =
        c_->put("/api/admin/settings", {{"hostedUsername", user}, {"hostedPassword", password}});
    EXPECT_EQ(r->status, 200) << r->body;
  }

  // Chapter 1 shows everything; chapter 2 hides its recording and its text but shows a photo.
  json story() {
    // The recordings and photos are uploaded to the desktop server, so the story's media URLs
    // refer to files that the hosted server does not have before the upload.
    json s = story_body("published", test::upload_recording(*c_), {test::upload_photo(*c_)});
    s["chapters"].push_back({{"key", "chapter-2"}, {"label", "Second"}, {"required", false}});
    s["recordings"]["chapter-2"] = {{"url", test::upload_recording(*c_, "tone.ogg")},
                                    {"transcript", "<p>Only for me</p>"},
                                    {"includeAudio", false},
                                    {"includeTranscript", false},
                                    {"photos", {test::upload_photo(*c_, "photo.jpg")}}};
    return s;
  }

  // Failure cases pass the status they expect and then read the error text from the returned body.
  json upload(const std::string& id, int expected_status = 200) {
    auto r = c_->post("/api/admin/stories/" + id + "/upload-to-hosted");
    EXPECT_EQ(r->status, expected_status) << r->body;
    return body_json(r);
  }

  // Members are initialised in the order they are declared, so hosted_ must stay in front of
  // desktop_, whose options are built from hosted_.base_url().
  TestServer hosted_, desktop_;
  std::unique_ptr<TestServer::Client> c_;
};

TEST_F(Hosted, FirstUploadPublishesAndSecondUpdatesTheSameCopy) {
  json local = story();
  auto created = c_->post("/api/admin/stories", local);
  const std::string id = body_json(created).value("id", "");

  const std::string url = upload(id).value("url", "");
  const std::string prefix = hosted_.base_url() + "/story.html?id=";
  // rfind with position 0 tests whether the URL starts with the prefix. It has to hold before the
  // next line cuts the prefix off to get the id of the hosted copy.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string remote_id = url.substr(prefix.size());

  // The visitor has no session, so what it reads is what the public can see.
  auto visitor = hosted_.client();
  json remote = body_json(visitor->get("/api/stories/" + remote_id));
  EXPECT_EQ(remote.value("status", ""), "published");
  EXPECT_EQ(remote.value("ownerName", ""), "ana");
  EXPECT_EQ(remote["storyName"], local["storyName"]);
  const json& shown = remote["recordings"]["chapter1"];
  EXPECT_EQ(shown["transcript"], local["recordings"]["chapter1"]["transcript"]);
  // Both files are fetched from the hosted server, which shows that the media travelled with the
  // story.
  for (const auto& media : {shown["url"], shown["photos"][0]}) {
    EXPECT_EQ(visitor->get(media.get<std::string>())->status, 200) << media;
  }
  // The two switches withhold the audio and the text but not the photo. The "?" default makes a
  // missing transcript fail as well, since only an empty one is right.
  const json& hidden = remote["recordings"]["chapter-2"];
  EXPECT_TRUE(hidden["url"].is_null()) << hidden;
  EXPECT_EQ(hidden.value("transcript", "?"), "");
  EXPECT_EQ(hidden["includeTranscript"], false);
  EXPECT_EQ(hidden["photos"].size(), 1u);

  local["storyName"] = "The Harbour, revised";
  ASSERT_EQ(c_->put("/api/admin/stories/" + id, local)->status, 200);
  // The same URL and a list of one show that the second upload replaced the first copy instead of
  // adding another.
  EXPECT_EQ(upload(id).value("url", ""), url);
  json list = body_json(visitor->get("/api/stories"));
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0].value("storyName", ""), "The Harbour, revised");
}

TEST_F(Hosted, FailuresSayWhatToFix) {
  const std::string published =
      body_json(c_->post("/api/admin/stories", story_body("published"))).value("id", "");
  const std::string draft =
      body_json(c_->post("/api/admin/stories", story_body("draft"))).value("id", "");

  // The good password is put back before the draft and the unknown story are tried, so their
  // refusals cannot come from the login. The hosted list must be empty at the end: no failed
  // upload may leave a story behind.
  set_credentials("ana", "wrong password");
  EXPECT_NE(upload(published, 502).value("error", "").find("refused the login"), std::string::npos);
  set_credentials("", "");
  EXPECT_NE(upload(published, 400).value("error", "").find("Settings"), std::string::npos);
  set_credentials("ana", kPassword);
  EXPECT_FALSE(upload(draft, 409).value("error", "").empty());
  EXPECT_FALSE(upload("no-such-story", 404).value("error", "").empty());
  EXPECT_TRUE(body_json(hosted_.client()->get("/api/stories")).empty());

  // Nothing is expected to listen on port 1, so the connection itself fails. The status is 502 as
  // for a refused login, and only the message tells the two apart.
  TestServer lonely(uploading_to("http://127.0.0.1:1"));
  auto c = lonely.client();
  // This server has its own settings. Without credentials the upload would be answered with 400
  // before any connection is tried.
  c->put("/api/admin/settings", {{"hostedUsername", "ana"}, {"hostedPassword", kPassword}});
  const std::string id =
      body_json(c->post("/api/admin/stories", story_body("published"))).value("id", "");
  auto r = c->post("/api/admin/stories/" + id + "/upload-to-hosted");
  EXPECT_EQ(r->status, 502);
  EXPECT_NE(body_json(r).value("error", "").find("could not be reached"), std::string::npos);
}

TEST(HostedMultiUser, OnlyTheCreatorUploads) {
  ServerOptions o = multi_user();
  // The upload address leads nowhere and bob has stored no hosted credentials, so a 403 shows that
  // ownership is checked before either of them matters.
  o.env = {{"QUILLET_HOSTED_URL", "http://127.0.0.1:1"}};
  TestServer server(o);
  auto ana = server.client(), bob = server.client();
  ana->post("/api/register", {{"username", "ana"}, {"password", kPassword}});
  bob->post("/api/register", {{"username", "bob"}, {"password", kPassword}});
  const std::string id =
      body_json(ana->post("/api/admin/stories", story_body("published"))).value("id", "");
  auto r = bob->post("/api/admin/stories/" + id + "/upload-to-hosted");
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(body_json(r).value("error", "").empty());
  // A client without a session gets 401, while bob, who is logged in but not the creator, gets
  // 403.
  EXPECT_EQ(server.client()->post("/api/admin/stories/" + id + "/upload-to-hosted")->status, 401);
}

}  // namespace
}  // namespace quillet
