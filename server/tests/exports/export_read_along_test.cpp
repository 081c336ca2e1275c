// Read-along in the HTML export: the one inline script is allowed by its hash and nothing else,
// the timings cannot end their data block, and pages without timings carry no script at all.
#include <gtest/gtest.h>

#include <regex>

#include "exports/export_html.h"
#include "exports/export_read_along.h"

namespace quillet {
namespace {

const char* kReadAlongJs = "function attachReadAlong(text, audio, timings) {}\n";

ExportStory story_with_timings(const std::string& timings) {
  ExportStory story;
  story.lang = "it";
  story.title = "Voce";
  story.transcript_label = "Trascrizione";
  ExportSection timed{"chapter1", "Uno", "", "/uploads/a.wav", {}, "<p>uno due</p>", timings};
  ExportSection silent{"chapter-2", "Due", "", "", {}, "<p>tre</p>", ""};
  story.sections = {timed, silent};
  return story;
}

std::string page_of(const ExportStory& story, std::string_view js) {
  const MediaLoader load = [](const std::string&) {
    return std::optional<LoadedMedia>(LoadedMedia{"audio/wav", "RIFF", "", "", 0});
  };
  std::string html;
  write_html_plan(plan_story_html(story, load, js), [&html](std::string_view piece) {
    html += piece;
    return true;
  });
  return html;
}

TEST(ExportReadAlong, TheOneScriptIsAllowedByItsHashAlone) {
  const std::string html =
      page_of(story_with_timings(R"x([[0,400,"uno</script><script>alert(1)"],[400,900,"due"]])x"),
              kReadAlongJs);
  std::smatch policy;
  ASSERT_TRUE(std::regex_search(html, policy, std::regex("script-src ('sha256-[A-Za-z0-9+/=]+')")));
  const size_t open = html.find("<script>");
  ASSERT_NE(open, std::string::npos);
  const size_t close = html.find("</script>", open);
  const std::string script = html.substr(open + 8, close - open - 8);
  EXPECT_EQ(policy[1].str(), script_hash_source(script));
  EXPECT_NE(script.find(kReadAlongJs), std::string::npos);
  EXPECT_NE(script.find("Leggi e ascolta"), std::string::npos);  // the hint in the page's language
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(html.find("unsafe-eval"), std::string::npos);

  // Only the timed section is marked; its timings stay inside their data block.
  EXPECT_TRUE(std::regex_search(
      html, std::regex("<section class=\"story-section\" id=\"chapter-1\" data-read-along>\n"
                       "<p class=\"chapter-number\">[^<]*</p>\n<h2>Uno")));
  EXPECT_TRUE(std::regex_search(
      html, std::regex("<section class=\"story-section\" id=\"chapter-2\">\n"
                       "<p class=\"chapter-number\">[^<]*</p>\n<h2>Due")));
  EXPECT_NE(html.find(R"x(uno\u003c/script\u003e\u003cscript\u003ealert(1))x"), std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  size_t scripts = 0;  // the data block and the one script
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);
}

TEST(ExportReadAlong, PagesWithoutTimingsOrScriptStayAsBefore) {
  for (const auto& [timings, js] : {std::pair<std::string, std::string_view>{"", kReadAlongJs},
                                    {R"([[0,400,"uno"]])", ""}}) {
    const std::string html = page_of(story_with_timings(timings), js);
    EXPECT_EQ(html.find("<script"), std::string::npos) << timings;
    EXPECT_EQ(html.find("script-src"), std::string::npos) << timings;
    EXPECT_EQ(html.find("data-read-along"), std::string::npos) << timings;
  }
}

}  // namespace
}  // namespace quillet
