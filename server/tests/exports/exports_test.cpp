// HTML and PDF exports of published stories through the real server; the PDF is read back with
// poppler's pdftotext and pdfimages.
#include "exports/exports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using test::body_json;
using test::json;
using test::ServerOptions;
using test::story_body;
using test::TempDir;
using test::TestServer;
using test::upload_fixture;

// Restarts the search one character after each hit; a text without hits gives 0.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

// A published story: a chapter with a recording, four photos of four formats and a hostile text,
// a chapter whose recording and text are hidden, and a legacy-free title with accents.
json rich_story(TestServer::Client& c) {
  json photos = json::array();
  // The first element is spelled out as a pair so that the list's type can be deduced from it; the
  // others follow that type.
  for (auto [name, type] : {std::pair{"photo.jpg", "image/jpeg"},
                            {"photo.png", "image/png"},
                            {"photo.gif", "image/gif"},
                            {"photo.webp", "image/webp"}}) {
    photos.push_back(upload_fixture(c, "/api/admin/upload-photo", name, type));
  }
  json story = story_body("published", test::upload_recording(c), photos);
  story["storyName"] = "Memórias de São Paulo";
  // Mixes markup that has to survive (paragraph, bold, list) with a script and an event handler
  // that must not, so one export shows both sides of the cleaning.
  story["recordings"]["chapter1"]["transcript"] =
      "<p>Minha avó <b>Conceição</b> chegou em 1950.</p><script>alert('x')</script>"
      "<ul><li>Primeira lição</li></ul><img src=x onerror=alert(1)>";
  story["chapters"].push_back({{"key", "chapter-hidden"}, {"label", "Hidden parts"}});
  // Real audio and real text with both switches off: if they are absent from an export, the
  // switches are the reason and not a lack of content.
  story["recordings"]["chapter-hidden"] = {{"url", test::upload_recording(c, "tone.ogg")},
                                           {"transcript", "Segredo guardado"},
                                           {"includeAudio", false},
                                           {"includeTranscript", false},
                                           {"photos", json::array()}};
  return story;
}

// Gives each test its own server with the rich story already published, so the tests can add
// stories without affecting one another.
class Exports : public ::testing::Test {
 protected:
  Exports() : c_(server_.client()) {
    auto r = c_->post("/api/admin/stories", rich_story(*c_));
    // A fatal ASSERT cannot be used in a constructor, so a failed creation is only recorded here.
    // The division accepts any 2xx status: 201 / 100 is 2.
    EXPECT_EQ(r->status / 100, 2) << r->body;
    id_ = body_json(r).value("id", "");
  }
  // Declared before the client, so the server exists when the constructor asks it for one and is
  // destroyed after it.
  TestServer server_;
  std::unique_ptr<TestServer::Client> c_;
  std::string id_;
};

TEST_F(Exports, HtmlIsOneSelfContainedFileWithoutScript) {
  auto r = c_->get("/api/admin/stories/" + id_ + "/export/html");
  ASSERT_EQ(r->status, 200) << r->body;
  // The file name comes from the title with accents folded and blanks turned into hyphens, which
  // keeps it plain ASCII.
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"Memorias-de-Sao-Paulo.html\"");
  const std::string& html = r->body;
  // `rfind` with position 0 can match only at the very start, so nothing may precede the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("</html>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Memórias de São Paulo</h1>"), std::string::npos);
  EXPECT_NE(html.find("<p>Minha avó <b>Conceição</b> chegou em 1950.</p>"), std::string::npos);
  // Two recordings were uploaded but one belongs to the hidden chapter. The next line checks that
  // the remaining one is embedded as data and not linked.
  EXPECT_EQ(count(html, "<audio"), 1u);  // the hidden chapter's recording is left out
  EXPECT_EQ(count(html, "src=\"data:audio/"), 1u);
  EXPECT_EQ(count(html, "<img alt=\"\" src=\"data:image/"), 4u);
  EXPECT_EQ(html.find("Segredo guardado"), std::string::npos);
  EXPECT_EQ(html.find("Hidden parts"), std::string::npos);  // nothing shown: section left out
  // Covers scripts, event handlers, addresses on the web, paths back to this server and the image
  // source from the hostile text; any of them would break the promise of one self-contained page.
  for (const char* banned : {"<script", "onerror", "http://", "https://", "src=\"/", "src=x"}) {
    EXPECT_EQ(html.find(banned), std::string::npos) << banned;
  }
}

TEST_F(Exports, PdfCarriesTextAndEveryPhoto) {
  auto r = c_->get("/api/admin/stories/" + id_ + "/export/pdf");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"Memorias-de-Sao-Paulo.pdf\"");
  TempDir dir;
  const auto pdf = dir.path() / "story.pdf";
  // Written through a temporary stream, so the file is complete and closed before the two tools
  // open it.
  std::ofstream(pdf, std::ios::binary) << r->body;
  // Words as read, one blank between them (lines wrap beside the photos).
  const std::string text = std::regex_replace(
      test::command_output("pdftotext -enc UTF-8 " + pdf.string() + " - 2>&1"), std::regex("\\s+"), " ");
  for (const char* expected : {"Memórias de São Paulo", "Ana Lima", "A summer", "How it started",
                               "Minha avó Conceição chegou em 1950.", "Primeira lição", "1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The script's content has to be gone, not just its tags; otherwise "alert" would be printed as
  // ordinary text.
  EXPECT_EQ(text.find("alert"), std::string::npos);
  EXPECT_EQ(text.find("Segredo"), std::string::npos);
  const std::string images = test::command_output("pdfimages -list " + pdf.string() + " 2>&1");
  // Two header lines, then one per image drawn: the four photos and the first again on the cover.
  EXPECT_EQ(count(images, "\n") - 2, 5u) << images;
}

TEST_F(Exports, RefusesDraftsAndUnknownStories) {
  auto draft = c_->post("/api/admin/stories", story_body("draft"));
  const std::string draft_id = body_json(draft).value("id", "");
  for (const char* kind : {"html", "pdf"}) {
    // A draft exists but may not be exported, hence 409, while an unknown id is 404. With two
    // kinds this makes four requests, and each must also explain itself in "error".
    for (auto [id, status] : {std::pair{draft_id, 409}, {std::string("no-such-story"), 404}}) {
      auto r = c_->get("/api/admin/stories/" + id + "/export/" + kind);
      EXPECT_EQ(r->status, status) << kind << " " << id;
      EXPECT_FALSE(body_json(r).value("error", "").empty());
    }
  }
}

TEST(ExportsMultiUser, PublishedStoriesExportWithoutSession) {
  ServerOptions o;
  // With several users, the routes that create stories belong to an account, so the owner
  // registers first and posts with the same client.
  o.single_user = false;
  TestServer server(o);
  auto owner = server.client();
  ASSERT_EQ(
      owner->post("/api/register", {{"username", "ana"}, {"password", "a long password"}})->status /
          100,
      2);
  auto created = owner->post("/api/admin/stories", story_body("published"));
  const std::string id = body_json(created).value("id", "");
  // A separate client that never registers or logs in, so a 200 here cannot come from the owner's
  // session.
  auto visitor = server.client();
  for (const char* kind : {"html", "pdf"}) {
    EXPECT_EQ(visitor->get("/api/admin/stories/" + id + "/export/" + kind)->status, 200) << kind;
  }
}

// Calls the export functions directly, without a server. Of the four chapters two remain: the
// first has everything switched off and the last is null, while the second keeps its photo and the
// third its audio.
TEST(ExportView, FollowsTheReaderRules) {
  json story = {{"id", "s1"},
                {"storyName", "T"},
                {"endDate", "ONGOING"},
                {"startDate", ""},
                {"recordingLabels", {{"whatHappened", "My own title"}}},
                {"recordings",
                 {{"howItStarted",
                   {{"url", "/uploads/a.webm"},
                    {"transcript", "x"},
                    {"includeAudio", false},
                    {"includeTranscript", false}}},
                  {"whatHappened",
                   {{"url", nullptr},
                    {"transcript", "t"},
                    {"photos", {"/uploads/p.png"}},
                    {"includeAudio", false},
                    {"includeTranscript", false}}},
                  {"howItTurnedOut", {{"url", "/uploads/b.webm"}, {"transcript", ""}}},
                  {"lessonsLearned", nullptr}}}};
  ExportStory v = export_view(story, "en");
  // An empty start becomes a dash and "ONGOING" becomes the words of the page's language, joined
  // by " – ".
  EXPECT_EQ(v.date_range, "— – On-going");
  ASSERT_EQ(v.sections.size(), 2u);
  // The story's own label wins over the built-in heading; the other section has no label and falls
  // back to the English one.
  EXPECT_EQ(v.sections[0].title, "My own title");
  EXPECT_EQ(v.sections[0].photos.size(), 1u);
  // The transcript "t" is switched off, yet the section stays because the photo has no such switch
  // set.
  EXPECT_TRUE(v.sections[0].transcript.empty());
  EXPECT_EQ(v.sections[1].title, "How it turned out");
  // This recording has no `includeAudio` at all, so a missing switch counts as on.
  EXPECT_EQ(v.sections[1].audio_url, "/uploads/b.webm");
  // With a start given, an empty end reads as still going on, just as "ONGOING" does.
  EXPECT_EQ(date_range("1998", "", "pt"), "1998 – Em andamento");
  EXPECT_EQ(long_date("2026-01-31T09:05:03.042Z", "pt"), "31 de janeiro de 2026");
  // The title "¿?" leaves nothing usable for a file name, so the id takes its place.
  EXPECT_EQ(export_file_name({{"id", "abc"}, {"storyName", "¿?"}}, "pdf"), "abc.pdf");
}

}  // namespace
}  // namespace quillet
