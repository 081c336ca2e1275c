// Uploads: recognised by content whatever their name, stored whole, served with their real type
// and with byte ranges.
#include <gtest/gtest.h>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Sends each fixture with a name and type that may be wrong, then checks that the url's extension
// and the served type follow the content, and that the bytes come back unchanged.
TEST(Media, UploadsAreRecognisedByContentAndServedAsStored) {
  struct Case {
    const char* endpoint;
    const char* fixture;
    const char* sent_name;
    const char* sent_type;
    const char* extension;
    const char* served_type;
  };
  // The first row sends a WAV as "recording.webm" and must get ".wav"; "holiday.jpg" holds a PNG
  // and must become ".png". The last row gives neither an extension nor a useful type, which
  // leaves only the content to go by.
  const Case cases[] = {
      {"/api/admin/upload", "tone.wav", "recording.webm", "audio/webm", ".wav", "audio/wav"},
      {"/api/admin/upload", "tone.webm", "recording.webm", "audio/webm", ".webm", "audio/webm"},
      {"/api/admin/upload", "tone.ogg", "recording.ogg", "audio/ogg", ".ogg", "audio/ogg"},
      {"/api/admin/upload", "tone.m4a", "recording.mp4", "audio/mp4", ".mp4", "audio/mp4"},
      {"/api/admin/upload-photo", "photo.png", "holiday.jpg", "image/jpeg", ".png", "image/png"},
      {"/api/admin/upload-photo", "photo.jpg", "IMG_0001.JPG", "image/jpeg", ".jpg", "image/jpeg"},
      {"/api/admin/upload-photo", "photo.gif", "anim.gif", "image/gif", ".gif", "image/gif"},
      {"/api/admin/upload-photo", "photo.webp", "p", "application/octet-stream", ".webp",
       "image/webp"},
  };
  TestServer server;
  auto c = server.client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fixture);
    const std::string bytes = fixture(k.fixture);
    auto r = c->upload(k.endpoint, bytes, k.sent_name, k.sent_type);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status / 100, 2) << r->body;
    const std::string url = body_json(r).value("url", "");
    EXPECT_EQ(url.rfind("/uploads/", 0), 0u) << url;
    // The length is compared first because the subtraction is unsigned: a url shorter than the
    // extension would wrap to a huge position and make compare() throw.
    EXPECT_TRUE(url.size() > strlen(k.extension) &&
                url.compare(url.size() - strlen(k.extension), std::string::npos, k.extension) == 0)
        << url;
    auto file = c->get(url);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, bytes);
    EXPECT_EQ(file->get_header_value("Content-Type"), k.served_type);
    EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // Each call stores a new file, even for the same bytes.
  EXPECT_NE(upload_recording(*c), upload_recording(*c));
}

TEST(Media, ByteRanges) {
  TestServer server;
  auto c = server.client();
  const std::string bytes = fixture("tone.wav");
  const std::string url = upload_recording(*c);
  const std::string size = std::to_string(bytes.size());
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // An end past the file is cut to the last byte, as in 3000-999999. A start equal to the size is
  // one past the last byte, and "-0" asks for no bytes at all, so both give 416. Two separate
  // pieces are answered with the whole file and status 200.
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/" + size, bytes.substr(0, 100)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(bytes.size() - 1) + "/" + size,
       bytes.substr(100)},
      {"bytes=-10", 206,
       "bytes " + std::to_string(bytes.size() - 10) + "-" + std::to_string(bytes.size() - 1) + "/" +
           size,
       bytes.substr(bytes.size() - 10)},
      {"bytes=3000-999999", 206, "bytes 3000-" + std::to_string(bytes.size() - 1) + "/" + size,
       bytes.substr(3000)},
      {"bytes=" + size + "-", 416, "bytes */" + size, ""},
      {"bytes=-0", 416, "bytes */" + size, ""},
      {"bytes=0-1,5-6", 200, "", bytes},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range);
    auto r = c->raw().Get(url, {{"Range", k.range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range);
    // A 416 answers with a JSON error in place of file bytes.
    if (k.status == 416)
      EXPECT_TRUE(body_json(r).contains("error"));
    else
      EXPECT_EQ(r->body, k.body);
  }
}

TEST(Media, LeftoverTemporaryFilesAreRemovedAtStart) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "uploads");
  // The file must be there before the server is built, since the removal under test happens at
  // start. The unnamed ofstream closes at the end of its statement, so the text is on disk by
  // then.
  const auto leftover = dir.path() / "uploads" / ".tmp-half-written";
  std::ofstream(leftover) << "partial";
  TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace quillet::test
