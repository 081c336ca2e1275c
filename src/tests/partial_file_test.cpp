/*
 * Checks a file that is written under a temporary name and gets its final name on commit. The
 * calls go open, write, commit; open and write return 0 or an error number, while commit returns
 * the path and sets the error through its argument. Without a commit, the destructor removes what
 * was written.
 */
#include "partial_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quillet {
namespace {
namespace fs = std::filesystem;

// A fresh folder, removed at the end.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("quillet-partial-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The number goes before the last dot, and 0 leaves the name alone. A dot at the very start
// doesn't begin an extension, so .profile gets its number at the end.
TEST(PartialFile, NumberedNamesKeepTheExtension) {
  struct Case {
    std::string_view name;
    int n;
    std::string_view expected;
  } cases[] = {
      {"42.html", 0, "42.html"},        {"42.html", 1, "42 (1).html"},
      {"a.b.pdf", 2, "a.b (2).pdf"},    {"story", 3, "story (3)"},
      {".profile", 1, ".profile (1)"},  {"x.", 1, "x (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

// 42.html and 42 (1).html are taken, so the commit settles on number 2 and both older files stay.
TEST(PartialFile, CommitTakesTheFirstFreeNameAndNeverReplaces) {
  Folder folder;
  std::ofstream(folder.path / "42.html") << "mine";
  std::ofstream(folder.path / "42 (1).html") << "mine too";
  PartialFile file;
  ASSERT_EQ(file.open(folder.path, "42.html"), 0);
  ASSERT_EQ(file.write("export", 6), 0);
  EXPECT_EQ(folder.names().size(), 3u) << "the partial file is under a name of its own";
  // Starts at a value other than 0, so the check below proves that commit sets it on success.
  int error = -1;
  EXPECT_EQ(file.commit(error), folder.path / "42 (2).html");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"42 (1).html", "42 (2).html", "42.html"}));
  EXPECT_EQ(folder.read("42 (2).html"), "export");
  EXPECT_EQ(folder.read("42.html"), "mine");
}

TEST(PartialFile, AnUncommittedFileLeavesNothing) {
  Folder folder;
  {
    PartialFile file;
    ASSERT_EQ(file.open(folder.path, "42.pdf"), 0);
    ASSERT_EQ(file.write("half", 4), 0);
  }
  EXPECT_TRUE(folder.names().empty());
}

TEST(PartialFile, NewFilesFollowTheUmask) {
  Folder folder;
  PartialFile file;
  ASSERT_EQ(file.open(folder.path, "42.pdf"), 0);
  int error = -1;
  fs::path saved = file.commit(error);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  // The mask can be read just by setting it, so it is cleared for a moment and put back. With a
  // mask of 022 the expected mode is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(PartialFile, AMissingFolderIsTheSystemsError) {
  PartialFile file;
  EXPECT_EQ(file.open("/nonexistent/quillet", "42.pdf"), ENOENT);
}

}  // namespace
}  // namespace quillet
