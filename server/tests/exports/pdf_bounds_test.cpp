// PDF export of very long, deep or odd texts: every character of the stored text comes out of
// the PDF (read back with pdftotext), and nothing is drawn off the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "exports/pdf_text.h"
#include "store/db.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

std::string times(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `text` without blanks, line and page breaks, and without the page numbers that end each page
// of pdftotext's output (read below the running heads).
std::string letters(const std::string& text) {
  std::string pages = std::regex_replace(text, std::regex("\n[0-9]+\n*\f"), "\f");
  std::string out;
  for (char c : pages)
    if (c != ' ' && c != '\n' && c != '\f' && c != '\t') out += c;
  return out;
}

class PdfBounds : public ::testing::Test {
 protected:
  PdfBounds() : c_(server_.client()) {}

  // Exports a published story with `title` and `transcript` and answers pdftotext's reading
  // (with -bbox, the words' boxes as XHTML).
  std::string export_text(const std::string& title, const std::string& transcript,
                          const std::string& options = "") {
    json body = story_body("published");
    body["storyName"] = title;
    body["recordings"]["chapter1"] = {{"url", nullptr}, {"transcript", transcript}};
    auto r = c_->post("/api/admin/stories", body);
    EXPECT_EQ(r->status, 201) << r->body.substr(0, 200);
    return export_of(body_json(r).value("id", ""), options);
  }

  std::string export_of(const std::string& id, const std::string& options = "") {
    auto r = c_->get("/api/admin/stories/" + id + "/export/pdf");
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
    const auto pdf = dir_.path() / "story.pdf";
    std::ofstream(pdf, std::ios::binary) << r->body;
    // The top 62 points hold the running head (the story's and chapter's titles), left out.
    return command_output("pdftotext -enc UTF-8 -y 62 -W 2000 -H 2000 " + options + " " + pdf.string() +
               " - 2>&1");
  }

  TempDir dir_;
  TestServer server_;
  std::unique_ptr<TestServer::Client> c_;
};

TEST_F(PdfBounds, EveryCharacterOfLongTextsComesOut) {
  std::string paragraph;
  for (int i = 0; paragraph.size() < 300000; ++i) paragraph += "palavra" + std::to_string(i) + " ";
  const std::string word = times("abcdefghij", 10000);
  struct Case {
    const char* name;
    std::string title, text;  // text: the transcript as plain text
    std::string transcript;   // as stored
  };
  const Case cases[] = {
      {"a paragraph of 300,000 characters", "Long", paragraph, "<p>" + paragraph + "</p>"},
      {"a word of 100,000 characters", "Word", word, "<p>" + word + "</p>"},
      {"a title of 500 characters without a blank", times("€ß", 250), "x", "x"},
      {"bold across pieces", "Bold", paragraph.substr(0, 5000) + word.substr(0, 3000),
       "<p><b><i>" + paragraph.substr(0, 5000) + "</i>" + word.substr(0, 3000) + "</b></p>"},
      {"accented words", "Acentos", times("Conceição à Côte d’Ivoire ", 400),
       times("Conceição à Côte d’Ivoire ", 400)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string out = letters(export_text(k.title, k.transcript));
    EXPECT_NE(out.find(letters(k.title)), std::string::npos) << "title";
    EXPECT_NE(out.find(letters(k.text)), std::string::npos) << out.substr(0, 600);
  }
}

TEST_F(PdfBounds, CombiningMarksCostLittleAndTheTextAfterThemStays) {
  const std::string marks = "<p>a" + times("\xCC\x81", 20000) + " after the marks</p>";
  const std::string out = export_text("Marks", marks);
  EXPECT_NE(out.find("after the marks"), std::string::npos) << out.substr(0, 400);
}

TEST_F(PdfBounds, DeepListsStayOnThePage) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += "<ul><li>level" + std::to_string(i) + " text";
  for (int i = 0; i < 40; ++i) list += "</li></ul>";
  const std::string boxes = export_text("Deep", list, "-bbox");
  for (int i = 0; i < 40; ++i)
    EXPECT_NE(boxes.find(">level" + std::to_string(i) + "<"), std::string::npos) << i;
  const std::regex x_max("xMax=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), x_max);
       it != std::sregex_iterator(); ++it)
    EXPECT_LE(std::stod((*it)[1]), 595.3 - 50) << "drawn past the right margin";
}

// Stories saved before control characters were dropped at save still export whole.
TEST_F(PdfBounds, ControlCharactersStoredEarlierAreLeftOut) {
  auto r = c_->post("/api/admin/stories", story_body("published"));
  const std::string id = body_json(r).value("id", "");
  {
    Db db(server_.data_dir() / "quillet.db");
    Stmt(db,
         "UPDATE stories SET doc = json_set(doc, '$.storyName', 'Ti' || char(0) || 'tle "
         "after', '$.recordings.chapter1', json_object('transcript', "
         "'<p>be' || char(0) || 'fore' || char(1) || ' and after</p>')) WHERE id = ?")
        .bind(1, id)
        .run();
  }
  const std::string out = export_of(id);
  EXPECT_NE(out.find("Title after"), std::string::npos) << out;
  EXPECT_NE(out.find("before and after"), std::string::npos) << out;
}

// The pieces of markup are whole markup, their text is the text, and resuming moves back.
TEST(MarkupPieces, SplitAtBlanksKeepFormattingAndResume) {
  const std::string text = times("word ", 1000);
  MarkupPieces pieces("<b>" + text + "</b>x &amp; y");
  std::string joined;
  int count = 0;
  while (!pieces.done()) {
    const std::string piece = pieces.next();
    EXPECT_EQ(piece.rfind("<b>", 0), 0u) << piece.substr(0, 20);
    ++count;
    joined += std::regex_replace(piece, std::regex("</?b>"), "");
  }
  EXPECT_EQ(joined, text + "x &amp; y");
  EXPECT_GT(count, 3);

  MarkupPieces again(times("é", 3000));  // no blank: cut between characters
  EXPECT_EQ(again.next(), times("é", kMaxPieceText / 2));
  again.resume_at(10);  // ten bytes: five characters
  std::string rest;
  while (!again.done()) rest += again.next();
  EXPECT_EQ(rest, times("é", 2995));
}

}  // namespace
}  // namespace quillet::test
