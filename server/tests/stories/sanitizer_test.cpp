// The transcript markup reducer, its plain-text reading and the PDF text blocks built on it.
#include "stories/sanitizer.h"

#include <gtest/gtest.h>

#include "exports/pdf_text.h"

namespace quillet {
namespace {

struct Case {
  const char* name;
  const char* in;
  const char* out;
};

TEST(Sanitizer, ReducesHtmlToTranscriptMarkup) {
  // Some cases turn on small details. The > inside the quoted style value must not end the tag.
  // Script, style and iframe lose their content too, while h1, span and a lose just their tags.
  // Open elements are closed from the inside out. The invalid byte becomes U+FFFD, and its literal
  // is split because "\xffb" would be read as one escape.
  const Case cases[] = {
      {"allowed markup stays", "<p>A <b>b</b> <strong>s</strong> <i>i</i> <em>e</em> <u>u</u></p>",
       "<p>A <b>b</b> <strong>s</strong> <i>i</i> <em>e</em> <u>u</u></p>"},
      {"lists and breaks", "<ul><li>one</li><li>two<br/>more</li></ul><ol><li>x</li></ol>",
       "<ul><li>one</li><li>two<br>more</li></ul><ol><li>x</li></ol>"},
      {"attributes dropped", "<p class=\"x\" onclick=\"alert(1)\" style='a>b'>Hi</p>", "<p>Hi</p>"},
      {"script and style go whole", "a<script>alert('<p>x</p>')</script>b<STYLE>p{}</STYLE>c",
       "abc"},
      {"other elements keep their text", "<h1>Title</h1><span>s</span><a href=\"j\">link</a>",
       "Titleslink"},
      {"images and iframes vanish", "x<img src=x onerror=alert(1)><iframe src=y>z</iframe>y", "xy"},
      {"comments dropped", "a<!-- <script>x</script> -->b", "ab"},
      {"unclosed elements closed", "<p><b>bold", "<p><b>bold</b></p>"},
      {"stray end tags ignored", "</b>text</p>", "text"},
      {"entities decoded and re-escaped", "&lt;b&gt; &amp; caf&eacute; &#233; &#xE9;",
       "&lt;b&gt; &amp; café é é"},
      {"a lone < is text", "1 < 2", "1 &lt; 2"},
      {"block ends an open paragraph", "<p>one<div>two</div>", "<p>one</p><div>two</div>"},
      {"invalid UTF-8 replaced",
       "a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_transcript(c.in), c.out) << c.name;
}

TEST(Sanitizer, ReadsPlainText) {
  // Inside markup a newline is mere blank space, so "three\nfour" becomes "three four", but text
  // without tags keeps its line breaks. Numbered items count from 1, and blocks that hold nothing
  // but blanks leave no empty lines.
  const Case cases[] = {
      {"paragraphs", "<p>One   two</p><p>three\nfour</p>", "One two\nthree four"},
      {"line breaks", "a<br>b<div>c</div>", "a\nb\nc"},
      {"lists", "<ul><li>x</li><li>y</li></ul><ol><li>p</li><li>q</li></ol>",
       "• x\n• y\n1. p\n2. q"},
      {"plain text keeps its lines", "Line one\nLine two", "Line one\nLine two"},
      {"only markup is empty", "<p> </p><br>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_plain_text(c.in), c.out) << c.name;
  // A lone & does not make a text markup.
  EXPECT_TRUE(is_plain_transcript("no tags & such"));
  EXPECT_FALSE(is_plain_transcript("<p>x</p>"));
}

TEST(PdfText, BuildsParagraphsItemsAndInlineFormatting) {
  // The paragraph gives one block, the list two, the bold run two and the last paragraph one, six
  // in all. The b element reaches across a paragraph border, so it is closed in one block and
  // opened again in the next, and each block's markup is complete by itself.
  auto blocks = transcript_blocks(
      "<p>Era <b>uma <i>vez</i></b></p><ul><li>um</li><li>dois</li></ul>"
      "<b>bold<p>across</p></b><p>x &amp; y</p>");
  // The checks below index the blocks, so a wrong count has to stop the test here.
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].markup, "Era <b>uma <i>vez</i></b>");
  EXPECT_EQ(blocks[1].bullet, "•");
  EXPECT_EQ(blocks[1].markup, "um");
  EXPECT_EQ(blocks[2].depth, 1);
  EXPECT_EQ(blocks[3].markup, "<b>bold</b>");
  EXPECT_EQ(blocks[4].markup, "<b>across</b>");
  EXPECT_EQ(blocks[5].markup, "x &amp; y");

  // Without tags, a blank line starts a new block while a single newline stays inside one. The <
  // of "<3" is escaped because the result is markup.
  auto plain = transcript_blocks("First line\nsecond line\n\nNew paragraph <3");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].markup, "First line\nsecond line");
  EXPECT_EQ(plain[1].markup, "New paragraph &lt;3");
}

}  // namespace
}  // namespace quillet
