/*
 * Checks how a language is chosen from the page's and the system's settings, and that each
 * language has texts of its own.
 */
#include "shell_texts.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::shell_texts {
namespace {

// A page language must match exactly, so "EN" falls through. System entries are tried in order: de
// has no texts, so en_GB gives "en".
TEST(ShellTexts, SpeaksThePagesLanguageElseTheSystemsElsePortuguese) {
  struct Case {
    std::string page;
    std::vector<std::string> system;
    std::string expected;
  } cases[] = {
      {"it", {"en_US.UTF-8", "en"}, "it"},
      {"en", {}, "en"},
      {"", {"it_IT.UTF-8", "it_IT", "it", "C"}, "it"},
      {"", {"de_DE.UTF-8", "de", "en_GB", "C"}, "en"},
      {"fr", {"pt_BR@euro", "C"}, "pt"},
      {"EN", {"C"}, "pt"},
      {"", {"C", "POSIX"}, "pt"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_language(c.page, c.system), c.expected) << c.page;
}

TEST(ShellTexts, EveryLanguageHasItsOwnTextsAndTheServerEndedOneEndsInTheLogPath) {
  std::set<std::string> seen;
  for (const char* lang : {"pt", "en", "it"}) {
    std::string ended = text(Text::ServerEnded, lang, "/home/a/Quillet.log");
    EXPECT_TRUE(ended.ends_with(": /home/a/Quillet.log")) << ended;
    // insert() reports false for a text already seen, which exposes an untranslated copy.
    EXPECT_TRUE(seen.insert(ended).second) << lang;
    EXPECT_TRUE(seen.insert(text(Text::CloseApp, lang)).second) << lang;
  }
  EXPECT_EQ(text(Text::CloseApp, "xx"), text(Text::CloseApp, "pt"));
}

}  // namespace
}  // namespace quillet::shell_texts
