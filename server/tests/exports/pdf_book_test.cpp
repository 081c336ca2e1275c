// The PDF export as a book, read back with poppler (pdftotext, pdfinfo, pdftoppm) and zbarimg:
// cover, contents whose page numbers lead to the chapters, chapters from new pages, A4 and A5,
// QR codes to the hosted recordings; and the HTML export's cover and contents.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <regex>
#include <sstream>

#include "store/db.h"
#include "store/hosted_store.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Each fixture test builds a ten-chapter story through the HTTP API, exports it and judges the
// result by what outside tools read from the saved PDF, or by the HTML itself. The constructor
// uploads the photos and the recording, posts the story, then edits the stored document. The PDF
// checks take the path from export_pdf to the page readers, and contents_pages turns page 2 into
// the page numbers by which they find chapters. Exports in one test overwrite the same book.pdf,
// so an earlier path shows the latest export. The last test uses its own server and an older story
// shape.
constexpr int kChapters = 10;
constexpr const char* kHosted = "http://127.0.0.1:9/story.html?id=remote42";

// The row pattern in contents_pages spells out this wording, so the two must change together.
std::string title_of(int i) { return "Memory " + std::to_string(i) + " of the harbour"; }
std::string opening_of(int i) { return "Opening" + std::to_string(i) + " words of this chapter."; }

// Chapter i's text: its opening sentence, then paragraphs enough for several pages when i is 3.
std::string text_of(int i) {
  std::string text = "<p>" + opening_of(i) + " We walked to the quay every morning.</p>";
  // Forty paragraphs keep chapter 3 running past its second page even on A4, which the page number
  // and running head checks rely on.
  const int paragraphs = i == 3 ? 40 : 4;
  for (int p = 0; p < paragraphs; ++p) {
    text += "<p>Paragraph " + std::to_string(p) +
            " tells how the boats came in at dawn, how the nets were mended on the stones and "
            "how grandmother sold bread to the sailors before the market opened its doors.</p>";
  }
  return text + "<p>Closing" + std::to_string(i) + " line.</p>";
}

class PdfBook : public ::testing::Test {
 protected:
  PdfBook() : c_(server_.client()) {
    // The two photos differ in size so that pdfimages can tell them apart: 640x480 is the first
    // photo of the book, 480x720 the other.
    const std::string landscape = make_photo("landscape.jpg", "testsrc2=size=640x480");
    const std::string portrait = make_photo("portrait.png", "smptebars=size=480x720");
    recording_ = upload_recording(*c_);
    json story = story_body("published");
    story["storyName"] = "The Harbour Book";
    story["chapters"] = json::array();
    story["recordings"] = json::object();
    for (int i = 1; i <= kChapters; ++i) {
      // The first key has no hyphen (chapter1, then chapter-2, chapter-3). The QR checks expect
      // these stored keys in the address, while the HTML anchors count chapter-1, chapter-2 by
      // position.
      const std::string key = i == 1 ? "chapter1" : "chapter-" + std::to_string(i);
      story["chapters"].push_back({{"key", key}, {"label", title_of(i)}, {"required", i == 1}});
      // Odd chapters get both photos and even ones only the portrait, so chapter 1 opens with the
      // landscape, the cover when none is chosen.
      json photos = i % 2 ? json::array({landscape, portrait}) : json::array({portrait});
      // Chapter 2 alone has no recording and no audio included; the QR test uses it as the chapter
      // without a code.
      story["recordings"][key] = {{"url", i == 2 ? json(nullptr) : json(recording_)},
                                  {"transcript", text_of(i)},
                                  {"includeAudio", i != 2},
                                  {"photos", photos}};
    }
    auto r = c_->post("/api/admin/stories", story);
    EXPECT_EQ(r->status, 201) << r->body.substr(0, 300);
    id_ = body_json(r).value("id", "");
    // Chapter 1 answers an interview question.
    const auto db = server_.open_db();
    Stmt read(*db, "SELECT doc FROM stories WHERE id = ?");
    // A constructor cannot use the ASSERT macros, which return a value, so a missing row is
    // reported and left by hand before its text is parsed.
    if (!read.bind(1, id_).step()) {
      ADD_FAILURE() << "the story was not saved";
      return;
    }
    json doc = json::parse(read.text(0));
    // Index 0 is chapter 1, as the chapters were added in order. Both exports are later expected
    // to show this question just above the chapter's title.
    doc["chapters"][0]["question"] = "What do you remember of the harbour?";
    Stmt(*db, "UPDATE stories SET doc = ? WHERE id = ?").bind(1, doc.dump()).bind(2, id_).run();
  }

  // Lets ffmpeg draw one frame of a generated pattern, whose name and size are in `source`, and
  // uploads it; answers the uploaded photo's URL. The extension of `name` decides the image
  // format, and a name not ending in .png is sent as JPEG.
  std::string make_photo(const std::string& name, const std::string& source) {
    const auto file = dir_.path() / name;
    command_output("ffmpeg -nostdin -loglevel error -f lavfi -i " + source + " -frames:v 1 " +
        file.string());
    return upload_fixture_bytes(read_file(file), name, name.ends_with(".png") ? "image/png" : "image/jpeg");
  }

  std::string upload_fixture_bytes(const std::string& bytes, const std::string& name,
                                   const std::string& type) {
    auto r = c_->upload("/api/admin/upload-photo", bytes, name, type);
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
    // A failed upload marks the test as failed but does not stop it; with no answer at all the URL
    // is empty.
    return r ? body_json(r).value("url", "") : "";
  }

  // Saves the PDF export (in English) asked with `query` and answers its path.
  std::filesystem::path export_pdf(const std::string& query = "") {
    // A given query must bring its own question mark: "?pageSize=a5" becomes
    // "?pageSize=a5&lang=en". English is fixed because the checks look for words such as
    // "Contents" and "CHAPTER".
    const std::string lang = query.empty() ? "?lang=en" : query + "&lang=en";
    auto r = c_->get("/api/admin/stories/" + id_ + "/export/pdf" + lang);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
    const auto pdf = dir_.path() / "book.pdf";
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // tool opens it.
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << r->body;
    return pdf;
  }

  static std::string page_text(const std::filesystem::path& pdf, int page, const char* opts = "") {
    const std::string n = std::to_string(page);
    // The same number as first and last page limits the reading to one page. Error output is kept
    // in the result, so a failing check prints the tool's complaint.
    return command_output("pdftotext -enc UTF-8 " + std::string(opts) + " -f " + n + " -l " + n + " " +
               pdf.string() + " - 2>&1");
  }
  // The page's words as read, one blank between them (titles wrap on small pages).
  static std::string words(const std::filesystem::path& pdf, int page) {
    // The pattern also swallows the form feed that ends a page.
    return std::regex_replace(page_text(pdf, page), std::regex("\\s+"), " ");
  }

  // The QR codes zbarimg reads on `page`, one per line.
  std::string codes_on(const std::filesystem::path& pdf, int page) {
    const std::string n = std::to_string(page), png = (dir_.path() / "page").string();
    // With -singlefile the image is named exactly page.png, without a page number, so the next
    // command can name it.
    command_output("pdftoppm -r 150 -gray -png -singlefile -f " + n + " -l " + n + " " + pdf.string() + " " +
        png);
    // Raw output holds only the code's content, without its type in front; a page without codes
    // gives an empty string.
    return command_output("zbarimg --raw -q " + png + ".png 2>/dev/null");
  }

  TempDir dir_;
  TestServer server_;
  // Declared after the server it talks to, so it is created later and destroyed first.
  std::unique_ptr<TestServer::Client> c_;
  std::string id_, recording_;
};

// The page numbers that the contents give the chapters, in their order.
std::vector<int> contents_pages(const std::string& contents) {
  std::vector<int> pages;
  // A row such as "3. Memory 3 of the harbour   7" yields 7. The whole line must match, so a
  // wrapped title is not counted and the callers' size check fails.
  const std::regex row(R"(^\s*(\d+)\.\s+Memory \d+ of the harbour\s+(\d+)\s*$)");
  std::istringstream lines(contents);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) pages.push_back(std::stoi(m[2]));
  }
  return pages;
}

TEST_F(PdfBook, CoverContentsAndChaptersInBothSizes) {
  struct Size {
    const char* query;
    const char* page_size;  // as pdfinfo prints it
  };
  // The first and last cases expect the same size: A4 is the default, and the value may be written
  // in capitals. The numbers are points, 210 x 297 mm and 148 x 210 mm.
  for (const Size& size : {Size{"", "595.276 x 841.89"}, Size{"?pageSize=a5", "419.528 x 595.276"},
                           Size{"?pageSize=A4", "595.276 x 841.89"}}) {
    SCOPED_TRACE(size.query);
    const auto pdf = export_pdf(size.query);
    EXPECT_NE(command_output("pdfinfo " + pdf.string()).find(size.page_size), std::string::npos);

    const std::string cover = words(pdf, 1);
    for (const char* part : {"FAMILY", "The Harbour Book", "Ana Lima", "Porto · 07/1998 – On-going"})
      EXPECT_NE(cover.find(part), std::string::npos) << part << "\n" << cover;
    EXPECT_LT(cover.find("The Harbour Book"), cover.find("Ana Lima"));
    // pdfimages pads its columns, hence the three blanks between width and height.
    EXPECT_NE(command_output("pdfimages -list -f 1 -l 1 " + pdf.string()).find("640   480"), std::string::npos)
        << "the cover shows the first photo";

    const std::string contents = page_text(pdf, 2, "-layout");
    EXPECT_NE(contents.find("Contents"), std::string::npos) << contents;
    EXPECT_NE(contents.find("A summer"), std::string::npos) << "the summary opens the contents";
    const std::vector<int> starts = contents_pages(contents);
    // Stops here on a wrong count, since the loop and the checks below index up to the last
    // chapter.
    ASSERT_EQ(starts.size(), static_cast<size_t>(kChapters)) << contents;
    // The cover is page 1 and the contents fit on page 2, at A5 too.
    EXPECT_EQ(starts[0], 3);
    for (int i = 1; i <= kChapters; ++i) {
      SCOPED_TRACE(title_of(i));
      const int page = starts[static_cast<size_t>(i - 1)];
      const std::string heading =
          "CHAPTER " + std::to_string(i) + (i == 1 ? " What do you remember of the harbour? " : " ") +
          title_of(i);
      const std::string opening = words(pdf, page);
      EXPECT_NE(opening.find(heading), std::string::npos) << opening;
      // The text starts on the chapter's first page, however long the chapter.
      EXPECT_NE(opening.find(opening_of(i)), std::string::npos) << opening;
      // The heading must be missing one page earlier, so the contents name the chapter's first
      // page and not a later one.
      EXPECT_EQ(words(pdf, page - 1).find(heading), std::string::npos);
      // The chapter before ends on the page before (with its text, or photos that follow it).
      if (i > 1) {
        const std::string previous = words(pdf, page - 1) + words(pdf, page - 2);
        EXPECT_NE(previous.find("Closing" + std::to_string(i - 1)), std::string::npos);
      }
    }
    EXPECT_GT(starts[3] - starts[2], 2) << "chapter 3 runs over several pages";
    // The page after chapter 3's opening still belongs to chapter 3, so it shows what a
    // continuation page carries.
    const std::string later = page_text(pdf, starts[2] + 1);
    EXPECT_NE(later.find("The Harbour Book"), std::string::npos) << "running head: " << later;
    // The line breaks on both sides demand the number alone on its line: if chapter 3 starts on 7,
    // a line holding just 8.
    EXPECT_NE(later.find("\n" + std::to_string(starts[2] + 1) + "\n"), std::string::npos)
        << "page number: " << later;
    const std::string first = words(pdf, starts[0]);  // the question stands above the title
    EXPECT_NE(first.find("CHAPTER 1 What do you remember of the harbour? " + title_of(1)),
              std::string::npos) << first;

    // Nothing is drawn off the page.
    const std::string boxes = command_output("pdftotext -bbox " + pdf.string() + " - 2>&1");
    // std::stod stops at the first character that is no number, so "595.276 x 841.89" gives the
    // width, and the limit below becomes 565.276 on A4.
    const double width = std::stod(size.page_size);
    const std::regex x_max("xMax=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), x_max);
         it != std::sregex_iterator(); ++it)
      ASSERT_LE(std::stod((*it)[1]), width - 30) << "drawn past the right margin";
  }
}

TEST_F(PdfBook, QrCodesLeadToTheHostedRecordingsOnlyOnceHosted) {
  const auto before = export_pdf();
  const std::vector<int> starts = contents_pages(page_text(before, 2, "-layout"));
  ASSERT_EQ(starts.size(), static_cast<size_t>(kChapters));
  EXPECT_EQ(codes_on(before, starts[0]), "") << "no hosted address, no code";
  {
    // The block closes the database before the next export is asked for.
    const auto db = server_.open_db();
    save_hosted_copy(*db, id_, {"http://127.0.0.1:9", "remote42", kHosted});
  }
  for (const char* query : {"", "?pageSize=a5"}) {
    SCOPED_TRACE(query);
    const auto pdf = export_pdf(query);
    // Page numbers are read again for each export, because they depend on the page size.
    const std::vector<int> pages = contents_pages(page_text(pdf, 2, "-layout"));
    ASSERT_EQ(pages.size(), static_cast<size_t>(kChapters));
    // Comparing the whole output, with its one line end, also proves that the page holds exactly
    // one code.
    EXPECT_EQ(codes_on(pdf, pages[0]), std::string(kHosted) + "#chapter=chapter1\n");
    EXPECT_EQ(codes_on(pdf, pages[2]), std::string(kHosted) + "#chapter=chapter-3\n");
    EXPECT_EQ(codes_on(pdf, pages[1]), "") << "chapter 2 has no recording";
    EXPECT_NE(page_text(pdf, pages[0]).find("Listen to this chapter"), std::string::npos);
  }
}

TEST_F(PdfBook, PageSizeOtherThanA4OrA5IsRefused) {
  // An empty value is refused, unlike a missing one. The others try unknown sizes, a trailing
  // blank, a NUL byte, the parameter given twice, a letter outside ASCII ("ä4") and a joined
  // value.
  for (const char* query : {"?pageSize=", "?pageSize=a3", "?pageSize=letter", "?pageSize=a4%20",
                            "?pageSize=%00a4", "?pageSize=a4&pageSize=a5", "?pageSize=%C3%A44",
                            "?pageSize=a4;a5"}) {
    SCOPED_TRACE(query);
    auto r = c_->get("/api/admin/stories/" + id_ + "/export/pdf" + query);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(body_json(r).value("error", "").find("a4"), std::string::npos) << r->body;
  }
  const std::string huge(100000, 'a');
  auto r = c_->get("/api/admin/stories/" + id_ + "/export/pdf?pageSize=" + huge);
  // Any 4xx status will do for a value this long, not just 400.
  EXPECT_EQ(r->status / 100, 4);
}

TEST_F(PdfBook, CoverPhotoIsTheOneChosen) {
  // A third size, 300x200, so that the chosen photo cannot be mistaken for the fixture's own.
  const std::string chosen = make_photo("chosen.jpg", "mandelbrot=size=300x200");
  auto story = body_json(c_->get("/api/admin/stories/" + id_));
  story["recordings"]["chapter-4"]["photos"].push_back(chosen);
  struct Case {
    json cover;
    int status;
    const char* cover_image;  // pdfimages' size of the cover's photo, "" for none
  };
  // An empty string means a cover without a photo, while null falls back to the first one. Refused
  // values carry no expected image; the loop moves on before reading that pointer.
  const Case cases[] = {
      {chosen, 200, "300   200"},
      {"", 200, ""},
      {nullptr, 200, "640   480"},  // none chosen: the first photo
      {"/uploads/not-there.jpg", 400, nullptr},
      {"https://example.org/a.jpg", 400, nullptr},
      {42, 400, nullptr},
      {json::object(), 400, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cover.dump());
    story["coverPhoto"] = k.cover;
    auto r = c_->put("/api/admin/stories/" + id_, story);
    if (k.status != 200) {
      EXPECT_EQ(r->status, k.status) << r->body;
      EXPECT_NE(body_json(r).value("error", "").find("coverPhoto"), std::string::npos) << r->body;
      continue;
    }
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string images = command_output("pdfimages -list -f 1 -l 1 " + export_pdf().string());
    if (*k.cover_image)
      EXPECT_NE(images.find(k.cover_image), std::string::npos) << images;
    else
      EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;
  }
}

TEST_F(PdfBook, HtmlShowsTheCoverAndLinkedContents) {
  auto r = c_->get("/api/admin/stories/" + id_ + "/export/html?lang=en");
  ASSERT_EQ(r->status, 200);
  const std::string& html = r->body;
  EXPECT_NE(html.find("<img class=\"cover-photo\" alt=\"\" src=\"data:image/jpeg;base64,"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"teller\">Ana Lima</p>"), std::string::npos);
  // From here `at` only moves forward, so the links must come in chapter order and the sections
  // after them, also in order.
  size_t at = html.find("<nav class=\"contents\"");
  ASSERT_NE(at, std::string::npos);
  for (int i = 1; i <= kChapters; ++i) {
    const std::string n = std::to_string(i);
    const size_t link = html.find("<a href=\"#chapter-" + n + "\">" + title_of(i) + "</a>", at);
    ASSERT_NE(link, std::string::npos) << n;
    at = link;
  }
  for (int i = 1; i <= kChapters; ++i) {
    // The closing quote in the pattern keeps chapter-1 from matching chapter-10.
    const size_t section = html.find("id=\"chapter-" + std::to_string(i) + "\"", at);
    ASSERT_NE(section, std::string::npos) << i;
    at = section;
  }
  EXPECT_NE(html.find("<p class=\"section-meta section-question\"><em>What do you remember of the "
                      "harbour?</em></p>\n<h2>" + title_of(1) + "</h2>"),
            std::string::npos);
}

// A story saved before chapters existed (four fixed sections) becomes a book of its sections.
TEST(PdfBookLegacy, SectionsOfOldStoriesBecomeChapters) {
  TestServer server;
  auto c = server.client();
  json story = story_body("published");
  story.erase("chapters");
  // Only one section gets a label of its own; howItStarted is expected under its standard title,
  // "How it started".
  story["recordingLabels"] = {{"whatHappened", "The storm"}};
  story["recordings"] = {{"howItStarted", {{"url", nullptr}, {"transcript", "It began at sea."}}},
                         {"whatHappened", {{"url", nullptr}, {"transcript", "Waves everywhere."}}},
                         {"lessonsLearned", nullptr}};
  auto r = c->post("/api/admin/stories", story);
  ASSERT_EQ(r->status, 201) << r->body;
  r = c->get("/api/admin/stories/" + body_json(r).value("id", "") + "/export/pdf?lang=en");
  ASSERT_EQ(r->status, 200);
  TempDir dir;
  std::ofstream(dir.path() / "old.pdf", std::ios::binary) << r->body;
  const std::string text = std::regex_replace(
      command_output("pdftotext -enc UTF-8 " + (dir.path() / "old.pdf").string() + " - 2>&1"), std::regex("\\s+"),
      " ");
  // With blanks collapsed, a contents row reads as number, title and page: "2. The storm 4" is
  // chapter 2 on page 4.
  const std::vector<std::string> in_order = {
      "The Harbour", "Contents", "1. How it started 3", "2. The storm 4", "CHAPTER 1 How it started",
      "It began at sea.", "CHAPTER 2 The storm", "Waves everywhere."};
  size_t at = 0;
  for (const auto& part : in_order) {
    // Each search starts where the last part was found, so the parts must appear in this order.
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << "\n" << text;
  }
}

}  // namespace
}  // namespace quillet::test
