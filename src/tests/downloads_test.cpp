/*
 * Checks two text helpers for downloads: the file name derived from an address, and the script
 * that shows a message in an alert box. Both are tables of input and exact output.
 */
#include "downloads.h"

#include <gtest/gtest.h>

namespace quillet::downloads {
namespace {

// The name is the third segment from the end, a dot, and the last segment; story stands in when
// there is no third. So /x/y/ has the segments x, y and an empty one and gives "x.". Query and
// fragment are cut off, and escapes stay encoded.
TEST(DownloadFileName, FromTheAddressSegments) {
  struct Case {
    std::string_view uri;
    std::string_view expected;
  } cases[] = {
      {"http://127.0.0.1:4000/api/admin/stories/abc123/export/pdf", "abc123.pdf"},
      {"http://127.0.0.1:4000/api/admin/stories/abc123/export/html", "abc123.html"},
      {"http://127.0.0.1:4000/report.pdf", "story.report.pdf"},
      {"http://127.0.0.1:4000/a/report.pdf", "story.report.pdf"},
      {"http://127.0.0.1:4000/x/y/", "x."},
      {"http://127.0.0.1:4000/", "story."},
      {"http://127.0.0.1:4000", "story."},
      {"http://h/a%20b/export/pdf?x=1#frag", "a%20b.pdf"},
      {"data:text/plain,hello", "story.html"},
      {"blob:http://127.0.0.1/uuid", "story.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_for(c.uri), c.expected) << c.uri;
}

// The backslash needs escaping as well as the quote, or it would undo the escape of a quote behind
// it: \' comes out as \\\'.
TEST(AlertScript, EscapesForASingleQuotedLiteral) {
  struct Case {
    std::string_view message;
    std::string_view script;
  } cases[] = {
      {"Saved to /tmp/a.pdf", "alert('Saved to /tmp/a.pdf')"},
      {"it's", "alert('it\\'s')"},
      {"a\\b", "alert('a\\\\b')"},
      {"line\nbreak\r", "alert('line\\nbreak\\r')"},
      {"\\'", "alert('\\\\\\'')"},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_script(c.message), c.script) << c.message;
}

}  // namespace
}  // namespace quillet::downloads
