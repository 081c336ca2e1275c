// The embedded asset store: lookup with the application scheme's fallbacks, content types, listing,
// script digests, and the build's compression checked against resources/public byte for byte.
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "assets.h"

namespace fs = std::filesystem;
using quillet::AssetStore;
using quillet::EmbeddedEntry;

namespace {

// The size variable goes in as the buffer's capacity and comes back as the length of the stream,
// so the resize cuts off the unused tail.
std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Gives the digest in the quoted form of a Content-Security-Policy hash source, 'sha256-...' with
// the single quotes included, so that it compares directly with the store's script digests.
std::string sha256_digest(const std::string& data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()), data.size());
  guint8 digest[32];
  // GLib reads this as the room in the buffer and writes back the number of bytes stored, 32 for
  // SHA-256, which is then the length to encode.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string text = "'sha256-" + std::string(base64) + "'";
  // The encoded text belongs to the caller and has been copied into the string by now.
  g_free(base64);
  return text;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, so it shows up as a difference and not as an error here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small store built in the test, the way the generator builds the real one.
class FixtureStore {
 public:
  // Works in two passes: every stream is compressed before the first pointer is taken. Filling
  // both vectors in one loop would let compressed_ grow and move its strings, and a short stream
  // held inside its string object would then leave its entry pointing at old memory.
  explicit FixtureStore(std::map<std::string, std::string> files) : files_(std::move(files)) {
    for (const auto& [key, data] : files_) compressed_.push_back(compress(data));
    // Both loops walk the same sorted map, so the i-th stream belongs to the i-th key.
    std::size_t i = 0;
    for (const auto& [key, data] : files_) {
      const auto& stream = compressed_[i++];
      entries_.push_back(
          {key, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), data.size()});
    }
  }
  // The entries point into compressed_, so the fixture must outlive the store made here.
  AssetStore store() const { return AssetStore(entries_, {}); }
  // Open to change so that a test can replace a stream; this has to happen before store() is
  // called.
  std::vector<EmbeddedEntry>& entries() { return entries_; }

 private:
  std::map<std::string, std::string> files_;  // sorted by key, as the generator sorts
  // Owns the bytes that entries_ points to and must not change after the constructor.
  std::vector<std::string> compressed_;
  std::vector<EmbeddedEntry> entries_;
};

// The length is given because the data holds zero bytes: built from the bare literal, the string
// would end after the first 8 bytes.
const std::string kBinary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18);

// Returns a new map on each call, so a test may erase from its copy. The set includes a key with a
// space, a file with zero bytes inside and an empty file.
std::map<std::string, std::string> site() {
  return {{"/index.html", "<p>start</p>"},
          {"/help.html", "<p>help</p>"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/common.js", "console.log(1);"},
          {"/a b.css", "body{}"},
          {"/assets/icons/icon-192.png", kBinary},
          {"/empty.txt", ""}};
}

// One report of the fallback: the name that was not found and the one tried next, both without the
// leading slash. An empty next means that nothing is left to try.
struct Miss {
  std::string path, next;
  bool operator==(const Miss&) const = default;
};

// The order of names is the request itself, then with .html added, then index.html inside it, and
// last the start page. For /docs the first two miss and docs/index.html answers, which makes two
// reports.
TEST(AssetResolve, FollowsTheFallbacksAndReportsEachMiss) {
  const FixtureStore fixture(site());
  const AssetStore store = fixture.store();
  struct Case {
    std::string request, key;
    std::vector<Miss> misses;
  };
  // An empty request and a lone slash go to the start page without a miss, and a slash at the end
  // is dropped. Escapes are decoded before the lookup. Dot segments are not resolved:
  // ../index.html is looked up as a plain name, misses three times and ends at the start page.
  const std::vector<Case> cases = {
      {"", "/index.html", {}},
      {"/", "/index.html", {}},
      {"/index.html", "/index.html", {}},
      {"/common.js", "/common.js", {}},
      {"/help", "/help.html", {{"help", "help.html"}}},
      {"/help/", "/help.html", {{"help", "help.html"}}},
      {"/docs", "/docs/index.html", {{"docs", "docs.html"}, {"docs.html", "docs/index.html"}}},
      {"/a%20b.css", "/a b.css", {}},
      {"/assets/icons/icon-192.png", "/assets/icons/icon-192.png", {}},
      {"/no-such-page",
       "/index.html",
       {{"no-such-page", "no-such-page.html"},
        {"no-such-page.html", "no-such-page/index.html"},
        {"no-such-page/index.html", "index.html"}}},
      {"/../index.html",
       "/index.html",
       {{"../index.html", "../index.html.html"},
        {"../index.html.html", "../index.html/index.html"},
        {"../index.html/index.html", "index.html"}}},
  };
  for (const auto& c : cases) {
    std::vector<Miss> misses;
    const auto answer = store.resolve(c.request, [&](std::string_view path, std::string_view next) {
      misses.push_back({std::string(path), std::string(next)});
    });
    // Has to stop the test on failure, because the lines below dereference the answer.
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->key, c.key) << c.request;
    EXPECT_EQ(answer->body, site().at(c.key)) << c.request;
    // Checks agreement with content_type_for; the types themselves are pinned down in the
    // ContentType test.
    EXPECT_EQ(answer->content_type, quillet::content_type_for(c.key)) << c.request;
    EXPECT_EQ(misses, c.misses) << c.request;
  }
}

// With the start page gone the last fallback misses too, so a fourth report with an empty next
// comes before the empty answer.
TEST(AssetResolve, FailsWhenEvenTheStartPageIsMissing) {
  auto files = site();
  files.erase("/index.html");
  const FixtureStore fixture(files);
  std::vector<Miss> misses;
  const auto answer = fixture.store().resolve("/gone", [&](auto path, auto next) {
    misses.push_back({std::string(path), std::string(next)});
  });
  EXPECT_FALSE(answer);
  const std::vector<Miss> expected = {{"gone", "gone.html"},
                                      {"gone.html", "gone/index.html"},
                                      {"gone/index.html", "index.html"},
                                      {"index.html", ""}};
  EXPECT_EQ(misses, expected);
}

TEST(AssetLookup, GivesExactBytesOrNothing) {
  FixtureStore fixture(site());
  const AssetStore store = fixture.store();
  EXPECT_EQ(store.lookup("/assets/icons/icon-192.png"), kBinary);
  // An empty file is a hit with no bytes. An empty optional would not compare equal to "", so this
  // also tells it from a miss.
  EXPECT_EQ(store.lookup("/empty.txt"), "");
  EXPECT_FALSE(store.lookup("/missing.html"));
  EXPECT_FALSE(store.lookup("index.html")) << "keys begin with /";
  EXPECT_FALSE(store.lookup("/INDEX.HTML")) << "keys are exact";
}

// A stream that doesn't decode counts as absent throughout: lookup gives nothing, resolve moves on
// to the next name, and the listing leaves the key out.
TEST(AssetLookup, ACorruptStreamIsAMissNotGarbage) {
  FixtureStore fixture(site());
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  for (auto& entry : fixture.entries()) {
    if (entry.key == "/help.html") {
      entry.compressed = reinterpret_cast<const unsigned char*>(garbage.data());
      entry.compressed_size = garbage.size();
    }
  }
  const AssetStore store = fixture.store();
  EXPECT_FALSE(store.lookup("/help.html"));
  // A null callback is accepted when the misses are of no interest. Here help.html fails to decode
  // and help/index.html doesn't exist, so the start page answers.
  const auto answer = store.resolve("/help", nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->key, "/index.html");
  EXPECT_EQ(store.list().size(), site().size() - 1);
}

TEST(AssetStoreListing, AllKeysInOrderWithTheirBytes) {
  const FixtureStore fixture(site());
  const auto listed = fixture.store().list();
  const auto files = site();
  // The sizes must agree first, or the iterator below could run past the end of files.
  ASSERT_EQ(listed.size(), files.size());
  auto file = files.begin();
  for (const auto& [key, bytes] : listed) {
    EXPECT_EQ(key, file->first);
    EXPECT_EQ(bytes, file->second);
    ++file;
  }
}

// The ending is matched without regard to case, as LOGO.PNG shows. A name without a dot, such as
// /js, has no ending and gets the general binary type, as does an unknown ending.
TEST(ContentType, ByFileEnding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/common.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/manifest.json", "application/json"},
      {"/a/icon-512.png", "image/png"},
      {"/LOGO.PNG", "image/png"},
      {"/mark.svg", "image/svg+xml"},
      {"/fonts/archivo.woff2", "font/woff2"},
      {"/favicon.ico", "image/x-icon"},
      {"/README", "application/octet-stream"},
      {"/data.bin", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(quillet::content_type_for(path), type) << path;
}

// A percent sign without two hex digits after it stays, and decoding goes on right behind it: in
// %%41 the first sign is kept and %41 becomes A.
TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a%20b", "/a b"}, {"%2Fx%2f", "/x/"}, {"caf%C3%A9", "caf\xc3\xa9"},
      {"100%", "100%"},   {"%4", "%4"},       {"%zz%41", "%zzA"},
      {"%%41", "%A"},     {"plain", "plain"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quillet::percent_decode(in), out) << in;
}

// The store compiled into the shell holds exactly the files of resources/public.
TEST(EmbeddedStore, MatchesResourcesPublicByteForByte) {
  // Sorted by key, which also fixes the order in which the expected script digests are collected.
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(QUILLET_PUBLIC_DIR)) {
    if (!item.is_regular_file()) continue;
    // Store keys are paths below the public folder with forward slashes and a leading slash, for
    // example /assets/icons/favicon-32.png.
    files["/" + fs::relative(item.path(), QUILLET_PUBLIC_DIR).generic_string()] =
        read_file(item.path());
  }
  const AssetStore& store = AssetStore::embedded();
  // The loop below looks up just the files on disk; the equal count is what catches an embedded
  // entry whose file has been removed.
  ASSERT_EQ(store.entries().size(), files.size()) << "rebuild after adding or removing files";
  std::vector<std::string> expected_digests;
  for (const auto& [key, data] : files) {
    const auto bytes = store.lookup(key);
    EXPECT_TRUE(bytes && *bytes == data) << key << " differs from the file; rebuild after a change";
    if (key.ends_with(".js")) expected_digests.push_back(sha256_digest(data));
  }
  // Even an empty file has a Brotli stream of at least one byte, so a size of zero would mean an
  // entry without data.
  for (const auto& entry : store.entries()) EXPECT_GT(entry.compressed_size, 0u) << entry.key;
  const auto digests = store.script_digests();
  EXPECT_EQ(std::vector<std::string>(digests.begin(), digests.end()), expected_digests);
}

// The four web icons: PNG, 8-bit RGB without alpha, at the sizes the pages and the manifest name.
TEST(EmbeddedStore, WebIconsAreRgbPngsOfTheirSizes) {
  const std::vector<std::pair<std::string, unsigned>> icons = {
      {"/assets/icons/favicon-32.png", 32},
      {"/assets/icons/icon-192.png", 192},
      {"/assets/icons/icon-512.png", 512},
      {"/assets/icons/apple-touch-icon.png", 180}};
  // PNG stores its integers with the high byte first. The cast to uint8_t keeps a byte above 127
  // from being sign-extended; the bytes 00 00 02 00 give 512.
  const auto be32 = [](const std::string& b, std::size_t at) {
    return (unsigned(uint8_t(b[at])) << 24) | (unsigned(uint8_t(b[at + 1])) << 16) |
           (unsigned(uint8_t(b[at + 2])) << 8) | unsigned(uint8_t(b[at + 3]));
  };
  for (const auto& [key, size] : icons) {
    const auto png = AssetStore::embedded().lookup(key);
    // The highest index read below is 25, so the size check must pass before the header fields are
    // touched.
    ASSERT_TRUE(png && png->size() > 26) << key;
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << key;
    // The 8-byte signature is followed by a 4-byte chunk length, which puts the chunk type at 12,
    // the width at 16, the height at 20, and the bit depth and colour type at 24 and 25.
    EXPECT_EQ(png->substr(12, 4), "IHDR") << key;
    EXPECT_EQ(be32(*png, 16), size) << key << " width";
    EXPECT_EQ(be32(*png, 20), size) << key << " height";
    EXPECT_EQ(int((*png)[24]), 8) << key << " bit depth";
    EXPECT_EQ(int((*png)[25]), 2) << key << " colour type (2: RGB, no alpha)";
  }
}

}  // namespace
