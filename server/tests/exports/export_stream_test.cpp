// The HTML export written piece by piece: the same bytes as the whole-document builder gave for a
// story with audio and photos (digest taken from that builder), its announced length, and a
// reader that goes away mid-stream.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "exports/export_html.h"
#include "support/test_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the HTML export of story_fixture() (cover, contents, numbered chapters), as the
// whole-document builder renders it.
constexpr const char* kGoldenDigest =
    "9848d81226de823421f6065ff6857e8cffc02045a23ab278398bf01939fa7f59";

fs::path data_file(const std::string& name) {
  return fs::path(QUILLET_TEST_DATA_DIR) / name;
}

std::string hex_sha256(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  char two[3];
  for (unsigned char c : d) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// A recording of 3 × 65536 + 2 bytes, so base64 pieces meet a remainder at the end.
fs::path long_recording(const fs::path& dir) {
  fs::path p = dir / "long.wav";
  std::ofstream out(p, std::ios::binary);
  for (size_t i = 0; i < 3 * 65536 + 2; ++i) out.put(static_cast<char>((i * 7 + i / 251) & 0xFF));
  return p;
}

ExportStory story_fixture() {
  ExportStory s;
  s.id = "s1";
  s.lang = "pt";
  s.category = "Família & <casa>";
  s.title = "Memórias de São Paulo";
  s.byline = "Ana · Recife · 3 de março de 2026";
  s.date_range = "1950 – Em andamento";
  s.summary = "Duas linhas\nde resumo";
  s.transcript_label = "Transcrição";
  s.sections.push_back({"chapter1",
                        "Começo",
                        "Recife · 1950 – 1960",
                        "/uploads/long.wav",
                        {"/uploads/photo.jpg", "/uploads/gone.png", "/uploads/photo.png"},
                        "<p>Minha avó <b>Conceição</b></p><script>x()</script>"});
  s.sections.push_back({"chapter-2", "Fotos", "", "", {"/uploads/photo.gif"}, ""});
  s.sections.push_back({"chapter-3", "Fim", "", "/uploads/tone.ogg", {}, "linha 1\nlinha 2"});
  return s;
}

struct FixtureFile {
  fs::path path;
  std::string mime;
};
using FixtureFiles = std::map<std::string, FixtureFile>;

// The uploads behind the fixture's addresses ("gone.png" is missing).
FixtureFiles fixture_files(const fs::path& dir) {
  return {{"/uploads/long.wav", {long_recording(dir), "audio/wav"}},
          {"/uploads/photo.jpg", {data_file("photo.jpg"), "image/jpeg"}},
          {"/uploads/photo.png", {data_file("photo.png"), "image/png"}},
          {"/uploads/photo.gif", {data_file("photo.gif"), "image/gif"}},
          {"/uploads/tone.ogg", {data_file("tone.ogg"), "audio/ogg"}}};
}

MediaLoader loader_over(const FixtureFiles& files) {
  return [files](const std::string& url) -> std::optional<LoadedMedia> {
    auto it = files.find(url);
    if (it == files.end()) return std::nullopt;
    std::ifstream in(it->second.path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadedMedia{.mime = it->second.mime, .bytes = bytes};
  };
}

// The same uploads given as files, read only while the page is written.
MediaLoader file_loader_over(const FixtureFiles& files) {
  return [files](const std::string& url) -> std::optional<LoadedMedia> {
    auto it = files.find(url);
    if (it == files.end()) return std::nullopt;
    return LoadedMedia{.mime = it->second.mime,
                       .file = it->second.path,
                       .file_size = fs::file_size(it->second.path)};
  };
}

// Writes the plan, keeping each piece's size.
std::string write_all(const HtmlPlan& plan, std::vector<size_t>& sizes) {
  std::string out;
  EXPECT_TRUE(write_html_plan(plan, [&](std::string_view piece) {
    sizes.push_back(piece.size());
    out += piece;
    return true;
  }));
  return out;
}

TEST(HtmlExportStream, SameBytesAsTheWholeDocumentBuilderInBoundedPieces) {
  test::TempDir dir;
  const auto files = fixture_files(dir.path());
  const std::string whole = render_story_html(story_fixture(), loader_over(files));
  EXPECT_EQ(hex_sha256(whole), kGoldenDigest) << whole.size();

  const HtmlPlan plan = plan_story_html(story_fixture(), file_loader_over(files));
  std::vector<size_t> sizes;
  const std::string streamed = write_all(plan, sizes);
  EXPECT_EQ(hex_sha256(streamed), kGoldenDigest);
  EXPECT_EQ(plan.length(), streamed.size());
  EXPECT_GT(sizes.size(), 4u);
  for (size_t n : sizes) EXPECT_LE(n, 64u * 1024);
}

TEST(HtmlExportStream, StopsWhenTheReaderLeavesOrAFileFallsShort) {
  test::TempDir dir;
  auto files = fixture_files(dir.path());
  const HtmlPlan plan = plan_story_html(story_fixture(), file_loader_over(files));
  size_t calls = 0;
  EXPECT_FALSE(write_html_plan(plan, [&](std::string_view) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3u);

  fs::resize_file(files.at("/uploads/long.wav").path, 1000);  // cut after it was planned
  std::string out;
  EXPECT_FALSE(write_html_plan(plan, [&](std::string_view p) {
    out += p;
    return true;
  }));
  EXPECT_LT(out.size(), plan.length());
}

}  // namespace
}  // namespace quillet
