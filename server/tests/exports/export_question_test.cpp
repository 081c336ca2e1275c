// A chapter's interview question stands above its title in the HTML and PDF exports, once; a
// question equal to the title is not repeated, and chapters without one export as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

constexpr const char* kQuestion = "Como era a casa onde você cresceu?";

// Passes the PDF through a file because `pdftotext` is given a path; "-" sends the text to
// standard output. Error output is merged in, so a failed conversion shows up in the assertion
// messages.
std::string pdf_text(const std::string& pdf_bytes) {
  TempDir dir;
  const auto pdf = dir.path() / "story.pdf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(pdf, std::ios::binary) << pdf_bytes;
  std::string out;
  FILE* p = ::popen(("pdftotext -enc UTF-8 " + pdf.string() + " - 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

TEST(ExportQuestion, StandsAboveTheTitleInHtmlAndPdf) {
  TestServer server;
  auto c = server.client();
  json story = story_body("published");
  story["chapters"][0]["label"] = "A casa da rua Augusta";
  story["chapters"][0]["question"] = kQuestion;
  // Text without audio, given to all three chapters so that each has something to show in the
  // export.
  const json text = {{"url", nullptr}, {"transcript", "<p>Tinha um quintal.</p>"}};
  // Question and title are the same here, and the next chapter has no question, so only the first
  // chapter may print one.
  story["chapters"].push_back({{"key", "chapter-b"}, {"label", "Quem morava lá?"}, {"question", "Quem morava lá?"}});
  story["chapters"].push_back({{"key", "chapter-c"}, {"label", "Sem pergunta"}});
  story["recordings"]["chapter1"] = text;
  story["recordings"]["chapter-b"] = text;
  story["recordings"]["chapter-c"] = text;
  auto r = c->post("/api/admin/stories", story);
  ASSERT_EQ(r->status, 201) << r->body;
  const std::string id = body_json(r)["id"];

  r = c->get("/api/admin/stories/" + id + "/export/html");
  ASSERT_EQ(r->status, 200) << r->body;
  // Matches both elements as one string, which pins the question directly above its title with
  // nothing in between.
  EXPECT_NE(r->body.find(std::string("<p class=\"section-meta section-question\"><em>") + kQuestion +
                         "</em></p>\n<h2>A casa da rua Augusta</h2>"),
            std::string::npos);
  // The chapters follow the contents, which list every title once.
  const std::string chapters = r->body.substr(r->body.find("</nav>"));
  EXPECT_EQ(count(chapters, "section-question"), 1u) << "never twice, never for none";
  EXPECT_EQ(count(chapters, "Quem morava lá?"), 1u);

  r = c->get("/api/admin/stories/" + id + "/export/pdf");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string book = pdf_text(r->body);
  // The contents list the titles as well. Left in, they would put the first title ahead of the
  // question and make the count below 2 where 1 is expected.
  const std::string text_of_pdf = book.substr(book.find("CAPÍTULO 1"));  // after the contents
  const auto question_at = text_of_pdf.find(kQuestion);
  ASSERT_NE(question_at, std::string::npos) << book;
  EXPECT_LT(question_at, text_of_pdf.find("A casa da rua Augusta"));
  EXPECT_EQ(count(text_of_pdf, "Quem morava lá?"), 1u) << text_of_pdf;
}

}  // namespace
}  // namespace quillet::test
