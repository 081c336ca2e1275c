/*
 * Checks the export download without a server: how its JSON arguments are decoded, and that a file
 * name it can't use is refused. Failures are compared by their whole text, since that is what the
 * caller receives.
 */
#include "export_download.h"

#include <gtest/gtest.h>

namespace quillet::export_download {
namespace {

// The url is checked before the filename, and input that is not a JSON object is reported under
// url. Members that are not known are ignored.
TEST(ExportDownload, DecodesItsArgumentsOrNamesTheBadOne) {
  struct Case {
    std::string_view json;
    std::string_view problem;  // empty when the arguments are good
  } cases[] = {
      {R"({"url":"http://127.0.0.1:1/a","filename":"42.html"})", ""},
      {R"({"url":"u","filename":"f","extra":[1,2]})", ""},
      {R"({"filename":"42.html"})", "invalid args `url` for command `download_export`: expected a string"},
      {R"({"url":7,"filename":"42.html"})", "invalid args `url` for command `download_export`: expected a string"},
      {R"({"url":"u"})", "invalid args `filename` for command `download_export`: expected a string"},
      {R"({"url":"u","filename":null})", "invalid args `filename` for command `download_export`: expected a string"},
      {R"(["u","f"])", "invalid args `url` for command `download_export`: expected an object of arguments"},
      {R"({"url":"u",)", "invalid args `url` for command `download_export`: expected an object of arguments"},
      {"", "invalid args `url` for command `download_export`: expected an object of arguments"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_args(c.json);
    if (c.problem.empty())
      EXPECT_TRUE(std::holds_alternative<Args>(decoded)) << c.json;
    else
      EXPECT_EQ(std::get<std::string>(decoded), c.problem) << c.json;
  }
}

// The address and the folder are unusable too, so getting the message about the name shows that it
// is checked before either of them matters. "a/" is refused because nothing follows its last
// slash.
TEST(ExportDownload, AnUnusableFileNameWritesNothing) {
  for (std::string_view name : {"", "..", "a/", "."}) {
    auto result = fetch_into("http://127.0.0.1:1/x", "/nonexistent", name, [](const Progress&) {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "invalid file name: \"" + std::string(name) + "\"");
  }
}

}  // namespace
}  // namespace quillet::export_download
