/*
 * Checks the command that saves an export sent as a JSON array of bytes. The argument tests cover
 * decoding, which gives either the name and bytes or a message naming the bad argument. The
 * fixture tests then call save_export with a folder, a name and bytes, and look at both the result
 * text and the disk. System errors are expected in the form made by os_error_text.
 */
#include "save_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Only a top-level data member counts: the same word inside a quoted string or a nested object
// must not be taken for it. Order of members and white space don't matter.
TEST(SaveExportArgs, DecodesFilenameAndBytes) {
  struct Case {
    std::string_view json;
    std::string filename;
    Bytes data;
  } cases[] = {
      {R"({"filename":"42.pdf","data":[37,80,68,70]})", "42.pdf", {37, 80, 68, 70}},
      {R"({"data":[0,255, 7 ,10],"filename":"a"})", "a", {0, 255, 7, 10}},
      {R"( { "filename" : "x" , "data" : [ ] } )", "x", {}},
      {R"({"note":"\"data\":[9]","filename":"q\"data","data":[5]})", "q\"data", {5}},
      {R"({"filename":"x","extra":{"data":[1,2]},"data":[3]})", "x", {3}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_save_export_args(c.json);
    // The streamed text is evaluated just on failure, so std::get for the error string doesn't
    // throw when the arguments are good.
    ASSERT_TRUE(std::holds_alternative<SaveExportArgs>(decoded))
        << c.json << ": " << std::get<std::string>(decoded);
    EXPECT_EQ(std::get<SaveExportArgs>(decoded).filename, c.filename) << c.json;
    EXPECT_EQ(std::get<SaveExportArgs>(decoded).data, c.data) << c.json;
  }
}

// Each element must be an integer from 0 to 255, so negative numbers, fractions and null are
// refused, as is a string in place of the array.
TEST(SaveExportArgs, RefusesBadArgumentsNamingThem) {
  struct Case {
    std::string_view json;
    std::string_view prefix;
  } cases[] = {
      {R"({"filename":"x","data":[1,256]})", "invalid args `data` for command `save_export`: "},
      {R"({"filename":"x","data":[-1]})", "invalid args `data` for command `save_export`: "},
      {R"({"filename":"x","data":[1.5]})", "invalid args `data` for command `save_export`: "},
      {R"({"filename":"x","data":"AAEC"})", "invalid args `data` for command `save_export`: "},
      {R"({"filename":"x","data":[null]})", "invalid args `data` for command `save_export`: "},
      {R"({"filename":"x"})", "invalid args `data` for command `save_export`: "},
      {R"({"data":[1]})", "invalid args `filename` for command `save_export`: "},
      {R"({"filename":7,"data":[1]})", "invalid args `filename` for command `save_export`: "},
  };
  for (const auto& c : cases) {
    auto decoded = decode_save_export_args(c.json);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.json;
    EXPECT_TRUE(std::get<std::string>(decoded).starts_with(c.prefix))
        << c.json << " -> " << std::get<std::string>(decoded);
  }
  // The index counts from zero: in [1,256] the bad value is at index 1.
  EXPECT_EQ(std::get<std::string>(decode_save_export_args(R"({"filename":"x","data":[1,256]})")),
            "invalid args `data` for command `save_export`: expected an integer from 0 to 255 at "
            "index 1, found integer 256");
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SaveExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillet-save-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // One test takes away write permission on this folder. It is given back first, because entries
    // can't be removed from a folder that isn't writable.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path root_;
};

// Everything before the last slash is discarded, so /etc/passwd is written as passwd inside the
// folder. On success the result text is the full path of the file.
TEST_F(SaveExportTest, WritesOnlyTheLastComponentInsideTheFolder) {
  fs::path folder = root_ / "Downloads" / "new";  // missing: created
  struct Case {
    std::string_view filename;
    std::string_view written;
  } cases[] = {
      {"42.pdf", "42.pdf"},
      {"../../escape.html", "escape.html"},
      {"/etc/passwd", "passwd"},
      {"a/b/c.pdf", "c.pdf"},
  };
  for (const auto& c : cases) {
    CommandResult result = save_export(folder, c.filename, Bytes{'h', 'i'});
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, (folder / c.written).string());
    EXPECT_EQ(read(folder / c.written), "hi");
  }
  // This is where ../../escape.html would have landed from Downloads/new if its parent steps had
  // been followed.
  EXPECT_FALSE(fs::exists(root_ / "escape.html"));
}

// The new content is shorter than the old, so a file that was overwritten without being cut would
// still show the old tail.
TEST_F(SaveExportTest, ReplacesAnExistingFileAndWritesEmptyData) {
  std::ofstream(root_ / "1.html") << "old content that is longer";
  ASSERT_TRUE(save_export(root_, "1.html", Bytes{'n', 'e', 'w'}).ok);
  EXPECT_EQ(read(root_ / "1.html"), "new");
  ASSERT_TRUE(save_export(root_, "empty.pdf", Bytes{}).ok);
  EXPECT_EQ(fs::file_size(root_ / "empty.pdf"), 0u);
}

TEST_F(SaveExportTest, RefusesUnusableNamesAndReportsOsErrors) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the zero byte in the last name is part of the test; from a
  // plain literal the view would end at "a". For dir/ and a/.. it is the last component, empty or
  // dot-dot, that can't be used.
  for (std::string_view name : {""sv, "."sv, ".."sv, "dir/"sv, "a/.."sv, "a\0b"sv}) {
    CommandResult result = save_export(root_, name, Bytes{1});
    EXPECT_FALSE(result.ok) << name;
  }
  // Refusal has to come before any file is created, so the folder is still empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 0);


  std::ofstream(root_ / "plain") << "a file, not a folder";
  // The folder to create lies below a regular file, so creating it fails with ENOTDIR, which is 20
  // on Linux.
  CommandResult not_dir = save_export(root_ / "plain" / "sub", "x.pdf", Bytes{1});
  EXPECT_FALSE(not_dir.ok);
  EXPECT_EQ(not_dir.text, "Not a directory (os error 20)");

}

TEST_F(SaveExportTest, PermissionRefusalReadsAsTheSystemError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  // The folder can still be listed and entered, but no file can be created in it.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  CommandResult denied = save_export(root_, "x.pdf", Bytes{1});
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.text, "Permission denied (os error 13)");
}

// The text is the system's description followed by the number in brackets, the same form the save
// tests expect.
TEST(OsErrorText, SystemDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillet
