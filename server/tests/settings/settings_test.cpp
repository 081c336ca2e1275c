// The settings record: defaults, field-wise merge, validation, write-only secrets, administrators.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_server.h"

namespace quillet::test {
namespace {

// What the administrators' endpoint answers on a new server, compared as a whole: a field added to
// or dropped from the answer fails the tests until this table follows. The "Set" and "Configured"
// flags tell whether a secret exists, since the secrets themselves always read as empty.
const json kDefaults = {
    {"appName", ""},
    {"appTagline", ""},
    {"appLogoUrl", ""},
    {"maxChapters", 10},
    {"landingEyebrow", ""},
    {"landingHeading", ""},
    {"landingSubtitle", ""},
    {"geminiApiKey", ""},
    {"geminiApiKeySet", false},
    {"aiPromptPreset", "natural"},
    {"hostedUsername", ""},
    {"hostedPassword", ""},
    {"hostedPasswordSet", false},
    {"defaultLanguage", ""},
    {"setupCompleted", false},
    {"geminiConfigured", false},
};
// The fields that anyone may read. The public answer is compared with exactly this set, so a field
// that slips into it by mistake fails the test even when its value is empty.
const char* kPublicFields[] = {"appName",        "appTagline",     "appLogoUrl",     "maxChapters",
                               "landingEyebrow", "landingHeading", "landingSubtitle"};

json public_defaults() {
  json out = json::object();
  for (const char* f : kPublicFields) out[f] = kDefaults[f];
  return out;
}

TEST(Settings, DefaultsPublicAndFull) {
  TestServer server;
  auto c = server.client();
  EXPECT_EQ(body_json(c->get("/api/settings")), public_defaults());
  EXPECT_EQ(body_json(c->get("/api/admin/settings")), kDefaults);
}

TEST(Settings, PutMergesFieldByFieldAndLastsAcrossARestart) {
  TempDir dir;
  ServerOptions options;
  options.data_dir = dir.path();
  TestServer server(options);
  auto c = server.client();
  const json full = {{"appName", "Histórias da Avó"},
                     {"appTagline", "vozes"},
                     {"maxChapters", 12},
                     {"landingEyebrow", "e"},
                     {"landingHeading", "h"},
                     {"landingSubtitle", "linha 1\nlinha 2"},
                     {"geminiApiKey", "AIza-secret"},
                     {"aiPromptPreset", "formal"},
                     {"hostedUsername", "ana"},
                     {"hostedPassword", "hosted-secret"},
                     {"setupCompleted", true},
                     {"unknownField", 1}};
  auto r = c->put("/api/admin/settings", full);
  ASSERT_EQ(r->status, 200) << r->body;
  json expected = kDefaults;
  // Copies only the fields the record knows, so unknownField is expected to be dropped without an
  // error. The two secrets are copied as well, which is why they must be blanked after this loop
  // and not before it.
  for (const auto& [k, v] : full.items())
    if (expected.contains(k)) expected[k] = v;
  expected["geminiApiKey"] = "";
  expected["hostedPassword"] = "";
  expected["geminiApiKeySet"] = expected["hostedPasswordSet"] = expected["geminiConfigured"] = true;
  EXPECT_EQ(body_json(r), expected);

  // A body with a single field still gets the whole record back, so this one comparison shows that
  // the language changed and that nothing else did.
  r = c->put("/api/admin/settings", {{"defaultLanguage", "it"}});
  expected["defaultLanguage"] = "it";
  EXPECT_EQ(body_json(r), expected) << "every other field keeps its value";

  server.kill();
  TestServer again(options);
  auto c2 = again.client();
  EXPECT_EQ(body_json(c2->get("/api/admin/settings")), expected);
  // Null puts maxChapters back to its default, from 12 to 10. This does not hold for every field:
  // a null appName is refused further down.
  EXPECT_EQ(body_json(c2->put("/api/admin/settings", {{"maxChapters", nullptr}}))["maxChapters"],
            10);
  // A whole number written as a decimal is accepted, so 7.0 is stored as 7, while 2.5 is among the
  // refused values.
  EXPECT_EQ(body_json(c2->put("/api/admin/settings", {{"maxChapters", 7.0}}))["maxChapters"], 7);
  r = c2->put("/api/admin/settings", {{"geminiApiKey", ""}, {"hostedPassword", ""}});
  EXPECT_FALSE(body_json(r)["geminiApiKeySet"]) << "writing empty text clears a secret";
  EXPECT_FALSE(body_json(r)["hostedPasswordSet"]);
}

TEST(Settings, SecretsAreNeverAnsweredAndServerKeyCounts) {
  TestServer server(ServerOptions{true, {}, {{"QUILLET_GEMINI_API_KEY", "server-key-123"}}});
  auto c = server.client();
  // No key has been saved yet, so the one from the environment is enough to make geminiConfigured
  // true.
  EXPECT_TRUE(body_json(c->get("/api/admin/settings"))["geminiConfigured"]);
  c->put("/api/admin/settings", {{"geminiApiKey", "user-key-456"},
                                 {"hostedUsername", "hosted-user"},
                                 {"hostedPassword", "hosted-pass-789"}});
  for (const char* path : {"/api/settings", "/api/admin/settings"}) {
    // The raw body is searched instead of single fields, so a secret is found under whatever name
    // or nesting it might appear.
    const std::string body = c->get(path)->body;
    for (const char* secret : {"server-key-123", "user-key-456", "hosted-pass-789"})
      EXPECT_EQ(body.find(secret), std::string::npos) << path << " carries " << secret;
  }
  // The hosted user name is not treated as a secret, but it is for administrators only: the public
  // answer leaves it out and the full one shows it.
  EXPECT_EQ(c->get("/api/settings")->body.find("hosted-user"), std::string::npos);
  EXPECT_EQ(body_json(c->get("/api/admin/settings"))["hostedUsername"], "hosted-user");
}

TEST(Settings, BadValuesAreRefusedAndChangeNothing) {
  TestServer server;
  auto c = server.client();
  { std::ofstream(server.data_dir() / "uploads" / "logo1.png") << "\x89PNG\r\n\x1a\n"; }
  // Each body breaks one rule, such as 0 and 51 for the chapter count or a logo path that leaves
  // the uploads folder. The last pairs a good name with a bad count: were fields saved one at a
  // time, "kept?" would remain and the comparison with the defaults after the loop would fail.
  const json bad[] = {
      {{"aiPromptPreset", "casual"}},
      {{"aiPromptPreset", ""}},
      {{"defaultLanguage", "fr"}},
      {{"defaultLanguage", "PT"}},
      {{"maxChapters", 0}},
      {{"maxChapters", 51}},
      {{"maxChapters", 2.5}},
      {{"maxChapters", "12"}},
      {{"maxChapters", -3}},
      {{"appName", 5}},
      {{"appName", nullptr}},
      {{"setupCompleted", "yes"}},
      {{"geminiApiKey", json::array()}},
      {{"appLogoUrl", "https://elsewhere.example/logo.png"}},
      {{"appLogoUrl", "/uploads/../quillet.db"}},
      {{"appLogoUrl", "/uploads/missing.png"}},
      {{"appName", "kept?"}, {"maxChapters", 99}},
  };
  for (const json& body : bad) {
    auto r = c->put("/api/admin/settings", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body.dump();
    EXPECT_TRUE(body_json(r).contains("error")) << body.dump();
  }
  EXPECT_EQ(body_json(c->get("/api/admin/settings")), kDefaults);
  // The same kind of path as the refused missing.png, but this file was written to the uploads
  // folder above, so the difference lies in the file being there.
  auto r = c->put("/api/admin/settings", {{"appLogoUrl", "/uploads/logo1.png"}});
  EXPECT_EQ(body_json(r)["appLogoUrl"], "/uploads/logo1.png") << r->body;
}

TEST(Settings, AdministratorsOnlyInMultiUserMode) {
  ServerOptions options;
  options.single_user = false;
  TestServer server(options);
  auto anon = server.client();
  EXPECT_EQ(anon->get("/api/admin/settings")->status, 401);
  EXPECT_EQ(anon->put("/api/admin/settings", {{"appName", "x"}})->status, 401);
  EXPECT_EQ(anon->get("/api/settings")->status, 200);

  auto admin = server.client();
  auto user = server.client();
  // The order matters: the first account registered becomes the administrator and the second an
  // ordinary user. Swapping these two lines would turn the 403 and 200 answers below around.
  admin->post("/api/register", {{"username", "first"}, {"password", "secret1"}});
  user->post("/api/register", {{"username", "second"}, {"password", "secret1"}});
  // Someone signed in without the right gets 403, while the visitor above, who is not signed in,
  // gets 401.
  EXPECT_EQ(user->get("/api/admin/settings")->status, 403);
  EXPECT_EQ(user->put("/api/admin/settings", {{"appName", "mine"}})->status, 403);
  EXPECT_EQ(admin->put("/api/admin/settings", {{"appName", "ours"}})->status, 200);
  EXPECT_EQ(body_json(anon->get("/api/settings"))["appName"], "ours");
}

}  // namespace
}  // namespace quillet::test
