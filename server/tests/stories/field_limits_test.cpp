// Length limits of every stored text field and the control characters dropped from them: each
// over-long field is refused with a message naming it, and nothing is stored.
#include <gtest/gtest.h>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Repeats a whole piece, which std::string(n, c) can't do for a character of several bytes such as
// "é".
std::string times(const std::string& piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
  // N counts the terminating NUL, which is left out. Building from a plain pointer would stop at
  // the first NUL inside the literal.
  return std::string(literal, N - 1);
}

// A failed ASSERT_TRUE leaves this helper alone, so the caller goes on to its next case.
void expect_refusal_naming(const httplib::Result& r, const std::string& field) {
  ASSERT_TRUE(r) << field;
  EXPECT_EQ(r->status, 400) << field << ": " << r->body.substr(0, 300);
  const std::string error = body_json(r).value("error", "");
  EXPECT_NE(error.find(field), std::string::npos) << error;
}

TEST(FieldLimits, OverLongStoryFieldsAreRefusedNamingTheField) {
  TestServer server;
  auto c = server.client();
  json many_chapters = json::array();
  // The chapters carry a key and nothing else, so that their number, 501, is what gets refused.
  for (int i = 0; i < 501; ++i) many_chapters.push_back({{"key", "c" + std::to_string(i)}});
  struct Case {
    // The pointer says where the value goes in the body, and the field is how the error spells
    // that place: "/chapters/0/label" becomes "chapters[0].label".
    std::string pointer;
    json value;
    const char* field;  // as the message names it
  };
  const Case cases[] = {
      {"/storyName", std::string(501, 'x'), "storyName"},
      {"/userName", times("é", 501), "userName"},
      {"/place", std::string(501, 'p'), "place"},
      {"/category", std::string(501, 'c'), "category"},
      {"/summary", std::string(100001, 's'), "summary"},
      {"/startDate", std::string(101, '1'), "startDate"},
      {"/chapters/0/label", std::string(501, 'l'), "chapters[0].label"},
      {"/chapters/0/endDate", std::string(101, '2'), "chapters[0].endDate"},
      {"/chapters/0/key", std::string(201, 'k'), "chapters[0].key"},
      {"/chapters", many_chapters, "chapters"},
      {"/recordings/chapter1",
       json{{"url", nullptr}, {"transcript", std::string(5000001, 't')}},
       "recordings.chapter1.transcript"},
      {"/recordings/" + std::string(201, 'k'), nullptr, "recordings"},
      {"/recordingLabels", json{{"howItStarted", std::string(501, 'h')}},
       "recordingLabels.howItStarted"},
  };
  for (const auto& k : cases) {
    json body = story_body("draft");
    // Writing through a JSON pointer replaces a member or creates a missing one. The body is built
    // anew for each case, so one over-long field can't hide another.
    body[json::json_pointer(k.pointer)] = k.value;
    expect_refusal_naming(c->post("/api/admin/stories", body), k.field);
  }
  // The cases share one server, so an empty list here covers all of them at once.
  EXPECT_EQ(body_json(c->get("/api/admin/stories")).size(), 0u) << "a refused story was stored";

  json at_limit = story_body("draft");
  // Accepting this shows that the limit counts characters: 500 of "ç" pass although they take 1000
  // bytes. In the cases above, 501 of "é" are refused.
  at_limit["storyName"] = times("ç", 500);  // 1000 bytes, 500 characters
  at_limit["recordings"]["chapter1"] = {{"url", nullptr}, {"transcript", times("<p>a</p>", 1000)}};
  auto r = c->post("/api/admin/stories", at_limit);
  ASSERT_EQ(r->status, 201) << r->body.substr(0, 300);
  EXPECT_EQ(body_json(r)["storyName"], times("ç", 500));
}

TEST(FieldLimits, OverLongSettingsAndLoginFieldsAreRefused) {
  TestServer server;
  auto c = server.client();
  const std::pair<const char*, json> settings[] = {
      {"appName", std::string(201, 'a')},
      {"appTagline", std::string(301, 'a')},
      {"landingEyebrow", std::string(201, 'a')},
      {"landingHeading", std::string(301, 'a')},
      {"landingSubtitle", std::string(2001, 'a')},
      {"geminiApiKey", std::string(501, 'k')},
      {"hostedUsername", std::string(65, 'u')},
      {"hostedPassword", std::string(1025, 'p')},
      {"hostedPassword", "pass\x01word"},  // credentials are never changed, so refused
  };
  // Each setting is sent alone, so the error can't be naming a neighbour.
  for (const auto& [field, value] : settings)
    expect_refusal_naming(c->put("/api/admin/settings", {{field, value}}), field);
  // The name is still empty, so the refused appName was not stored.
  EXPECT_EQ(body_json(c->get("/api/settings"))["appName"], "");

  ServerOptions multi;
  // The client on this second server never logs in. Over-long input must still be answered with
  // 400 and the field, not with a failed login.
  multi.single_user = false;
  TestServer accounts(multi);
  auto anon = accounts.client();
  for (const auto& [body, field] :
       {std::pair{json{{"username", std::string(65, 'u')}, {"password", "secret1"}}, "user name"},
        {json{{"username", "ana"}, {"password", std::string(1025, 'p')}}, "password"}}) {
    // Login and registration get the same body, so both have to check lengths.
    expect_refusal_naming(anon->post("/api/login", body), field);
    expect_refusal_naming(anon->post("/api/register", body), field);
  }
}

TEST(FieldLimits, ControlCharactersAreDroppedAndTheTextKept) {
  TestServer server;
  auto c = server.client();
  json body = story_body("published");
  // Four characters must go: NUL, 0x01, 0x7F and U+0085, which is the two bytes C2 85. Without
  // bytes() the title would already end after "Tí".
  body["storyName"] = bytes("Tí\0tle\x01 one\x7F\xC2\x85!");
  // Newline, tab and carriage return stay. Of the escape sequence just the ESC byte is dropped, so
  // "[31m" remains as ordinary text.
  body["summary"] = "line\none\ttab\r\x1b[31m";
  body["recordings"]["chapter1"] = {{"url", nullptr},
                                    {"transcript", bytes("<p>be\0fore and after</p>")}};
  auto r = c->post("/api/admin/stories", body);
  ASSERT_EQ(r->status, 201) << r->body;
  const json stored = body_json(c->get("/api/admin/stories/" + body_json(r)["id"].get<std::string>()));
  EXPECT_EQ(stored["storyName"], "Títle one!");
  EXPECT_EQ(stored["summary"], "line\none\ttab\r[31m");
  EXPECT_EQ(stored["recordings"]["chapter1"]["transcript"], "<p>before and after</p>");

  // Settings drop control characters in the same way, which credentials in the test above do not:
  // there they are refused.
  auto s = c->put("/api/admin/settings", {{"appName", bytes("My\0 app")}});
  ASSERT_EQ(s->status, 200) << s->body;
  EXPECT_EQ(body_json(c->get("/api/settings"))["appName"], "My app");
}

}  // namespace
}  // namespace quillet::test
