/*
 * Checks how the JSON arguments of the notify command become a title and a body, or a message that
 * names the bad argument. One table drives decode_args, and the variant comparison covers both
 * which kind of result came back and its content.
 */
#include "desktop_notify.h"

#include <gtest/gtest.h>

namespace quillet::desktop_notify {
namespace {

// Builds long texts from a character of several bytes, which the std::string fill constructor
// can't do. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Titles hold up to 120 characters and bodies up to 400; a longer text keeps one character less
// and ends in an ellipsis. The count is in characters and not bytes: 120 times é is 240 bytes and
// stays whole, while 125 become 119 and the ellipsis. A null body counts as absent.
TEST(DesktopNotify, ReadsTitleAndBodyAndRefusesEverythingElse) {
  using Result = std::variant<NotifyArgs, std::string>;
  const std::string bad_title = "invalid args `title` for command `notify`: ";
  const std::string long_title(300, 'a');
  const std::string long_body(5000, 'b');
  struct Case {
    const char* name;
    std::string args;
    Result expected;
  } cases[] = {
      {"title and body", R"({"title":"Transcription finished","body":"Maria — Chapter 1"})",
       NotifyArgs{"Transcription finished", "Maria — Chapter 1"}},
      {"title alone", R"({"title":"Done"})", NotifyArgs{"Done", ""}},
      {"null body", R"({"title":"Done","body":null})", NotifyArgs{"Done", ""}},
      {"long texts are cut", R"({"title":")" + long_title + R"(","body":")" + long_body + "\"}",
       NotifyArgs{std::string(119, 'a') + "…", std::string(399, 'b') + "…"}},
      {"cut on a character", R"({"title":")" + repeat("é", 125) + "\"}",
       NotifyArgs{repeat("é", 119) + "…", ""}},
      {"120 characters stay whole", R"({"title":")" + repeat("é", 120) + "\"}",
       NotifyArgs{repeat("é", 120), ""}},
      {"not JSON", "{title:", bad_title + "the arguments are not a JSON object"},
      {"an array", "[1,2]", bad_title + "the arguments are not a JSON object"},
      {"bad UTF-8", "{\"title\":\"\xff\"}", bad_title + "the arguments are not a JSON object"},
      {"no title", R"({"body":"x"})", bad_title + "expected a non-empty string"},
      {"empty title", R"({"title":""})", bad_title + "expected a non-empty string"},
      {"number title", R"({"title":42})", bad_title + "expected a non-empty string"},
      {"object body", R"({"title":"a","body":{}})",
       "invalid args `body` for command `notify`: expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_args(c.args), c.expected) << c.name;
}

}  // namespace
}  // namespace quillet::desktop_notify
