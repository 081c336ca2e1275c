// Uploads kept as objects of an S3 store (the test Ceph): written before their row, served with
// ranges by any instance, exported, and answered clearly when missing or when the store is down.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "backups/backup_archive.h"
#include "objects/s3_fixture.h"
#include "objects/s3_store.h"
#include "support/raw_socket.h"
#include "support/sha256.h"
#include "support/story_bodies.h"
#include "support/support.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Settings that start a server on the same bucket as `s`. Five values come from `s`; the part size
// and the timeout are fixed at 5 here, whatever `part_bytes` and `timeout_seconds` say. The tests
// below choose their upload sizes and offsets for 5 MiB parts, so a change here must be made there
// too.
std::map<std::string, std::string> s3_env(const S3Settings& s) {
  return {{"QUILLET_S3_ENDPOINT", s.endpoint}, {"QUILLET_S3_BUCKET", s.bucket},
          {"QUILLET_S3_KEY", s.key},           {"QUILLET_S3_SECRET", s.secret},
          {"QUILLET_S3_REGION", s.region},     {"QUILLET_S3_PART_MB", "5"},
          {"QUILLET_S3_TIMEOUT", "5"}};
}

// Takes what follows the last slash: "/uploads/ab.wav" gives "ab.wav", the key under which
// `objects_` finds the object. Without a slash, npos + 1 wraps to 0 and the whole string comes
// back.
std::string name_of(const std::string& url) { return url.substr(url.rfind('/') + 1); }

struct Answer {
  int status;
  std::string content_range, content_length, content_type, nosniff, body;
};
// Sends the request over a plain socket, so malformed ranges and percent-encoded paths reach the
// server exactly as written. `extra` is either empty or whole header lines, each with its own
// "\r\n", because "Connection: close" follows directly. An answer without a blank line gives an
// empty body.
Answer get(int port, const std::string& method, const std::string& path, const std::string& extra) {
  const std::string raw = raw_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                 std::to_string(port) + "\r\n" + extra +
                                                 "Connection: close\r\n\r\n");
  const auto end = raw.find("\r\n\r\n");
  return {raw_status(raw),
          header_of(raw, "Content-Range"),
          header_of(raw, "Content-Length"),
          header_of(raw, "Content-Type"),
          header_of(raw, "X-Content-Type-Options"),
          end == std::string::npos ? "" : raw.substr(end + 4)};
}

// Whether the scratch folder of `data_dir` is empty (or absent) within a few seconds: a copy goes
// when the answer that read it is let go, just after its last byte is sent.
bool scratch_empties(const fs::path& data_dir) {
  // At most 50 looks 100 ms apart, about five seconds. The error_code overload reports an absent
  // folder through `ec` instead of throwing, and that counts as empty.
  for (int i = 0; i < 50; ++i) {
    std::error_code ec;
    if (fs::is_empty(data_dir / "scratch", ec) || ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Runs one server over the test bucket and looks at that bucket in two ways: through the server
// with `c_`, and directly with `objects_`. The direct view shows what was really stored, and lets
// a test change the store without the server taking part.
class MediaInS3 : public ::testing::Test {
 protected:
  MediaInS3()
      : settings_(test_s3_settings()),
        server_(ServerOptions{.single_user = true, .data_dir = {}, .env = s3_env(settings_)}),
        c_(server_.client()),
        objects_(std::make_shared<S3Http>(settings_), "uploads/") {}

  // The order of these fields matters: they are built from top to bottom, so the settings exist
  // before the server that reads them and the server before its client. They are destroyed the
  // other way round.
  S3Settings settings_;
  TestServer server_;
  std::unique_ptr<TestServer::Client> c_;
  S3ObjectStore objects_;
};

TEST_F(MediaInS3, UploadsAreObjectsServedWithRangesAndTheirTypes) {
  const std::string url = upload_recording(*c_);
  ASSERT_FALSE(url.empty());
  const std::string bytes = fixture("tone.wav");
  // Nothing may stay in the local uploads folder; the next check finds the full length in the
  // bucket instead.
  EXPECT_FALSE(fs::exists(server_.data_dir() / "uploads" / name_of(url)));
  EXPECT_EQ(objects_.size(name_of(url)), bytes.size());

  const std::string n = std::to_string(bytes.size());
  struct Case {
    const char* method;
    std::string range;
    int status;
    std::string content_range, body;
  };
  const Case cases[] = {
      {"GET", "", 200, "", bytes},
      {"GET", "Range: bytes=0-9\r\n", 206, "bytes 0-9/" + n, bytes.substr(0, 10)},
      {"GET", "Range: bytes=-5\r\n", 206,
       "bytes " + std::to_string(bytes.size() - 5) + "-" + std::to_string(bytes.size() - 1) + "/" + n,
       bytes.substr(bytes.size() - 5)},
      {"GET", "Range: bytes=10-\r\n", 206,
       "bytes 10-" + std::to_string(bytes.size() - 1) + "/" + n, bytes.substr(10)},
      {"GET", "Range: bytes=99999999999-\r\n", 416, "bytes */" + n, ""},
      {"GET", "Range: bytes=0-0,20-30\r\n", 200, "", bytes},  // disjoint pieces: the whole
      {"GET", "Range: bytes=abc\r\n", 200, "", bytes},         // malformed: the whole
      {"GET", "Range: bytes=0-99999999999999999999999\r\n", 200, "", bytes},
      {"HEAD", "", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const Answer a = get(server_.port(), c.method, url, c.range);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.content_range, c.content_range);
    // A 416 carries no part of the file, so the body, type and length checks below do not apply to
    // it.
    if (c.status == 416) continue;
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.content_type, "audio/wav");
    EXPECT_EQ(a.nosniff, "nosniff");
    // HEAD has an empty body but must still announce the full size. The method is compared through
    // std::string because comparing two `const char*` would compare addresses.
    EXPECT_EQ(a.content_length, std::to_string(c.method == std::string("HEAD") || c.body.empty()
                                                   ? bytes.size()
                                                   : c.body.size()));
  }
}

TEST_F(MediaInS3, MissingObjectsAnswerNotFound) {
  const std::string url = upload_photo(*c_);
  // Only the object goes; the server is not told. The 404 for this url must therefore come from
  // asking the store.
  objects_.remove(name_of(url));  // gone behind the server's back
  // Besides the removed photo: a name that was never uploaded, an encoded climb out of the folder,
  // and a name shaped like a temporary file. All get the same plain 404.
  for (const std::string path : {url, std::string("/uploads/aaaaaaaaaaaaaaaaaaaaaa.jpg"),
                                 std::string("/uploads/..%2F..%2Fetc%2Fpasswd"),
                                 std::string("/uploads/.tmp-x.jpg")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(server_.port(), "GET", path, "").status, 404);
  }
}

TEST_F(MediaInS3, LargeUploadsGoUpInPartsAndComeBackWhole) {
  std::string bytes = fixture("tone.wav");
  // The fixed seed gives the same bytes on every run. The real recording stays at the front so
  // that the content is still recognised as WAV, and the noise after it would show parts that were
  // swapped or repeated.
  std::mt19937 rng(7);
  // 12 MiB makes parts of 5, 5 and 2 MiB.
  bytes.resize(12u << 20);
  for (std::size_t i = fixture("tone.wav").size(); i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(rng());
  auto r = c_->upload("/api/admin/upload", bytes, "long.wav", "audio/wav");
  ASSERT_EQ(r->status, 201) << r->body;
  const std::string url = body_json(r).value("url", "");
  const Answer a = get(server_.port(), "GET", url, "");
  ASSERT_EQ(a.status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print 12 MiB of binary data.
  EXPECT_TRUE(a.body == bytes) << "the object differs from what was sent";
  // 5242880 - 3 = 5242877, and the range runs to 5242882: six bytes, three from the first part and
  // three from the second.
  const std::uint64_t at = (5u << 20) - 3;  // across the first part's end
  EXPECT_EQ(get(server_.port(), "GET", url, "Range: bytes=" + std::to_string(at) + "-" +
                                                std::to_string(at + 5) + "\r\n")
                .body,
            bytes.substr(at, 6));
}

// Another instance over the same bucket serves the first one's uploads, and exports a story
// whose media are objects with every byte embedded.
TEST_F(MediaInS3, AnotherInstanceReadsAndExportsTheSameObjects) {
  const std::string recording = upload_recording(*c_);
  const std::string photo = upload_photo(*c_);
  TestServer other(ServerOptions{.single_user = true, .data_dir = {}, .env = s3_env(settings_)});
  // The upload went through the first server, so `other` can only get these bytes from the bucket.
  // 4-7 is inclusive, hence four bytes.
  EXPECT_EQ(get(other.port(), "GET", recording, "Range: bytes=4-7\r\n").body,
            fixture("tone.wav").substr(4, 4));

  auto r = c_->post("/api/admin/stories", story_body("published", recording, json::array({photo})));
  ASSERT_EQ(r->status / 100, 2) << r->body;
  const std::string id = body_json(r).value("id", "");
  r = c_->get("/api/admin/stories/" + id + "/export/html");
  ASSERT_EQ(r->status, 200) << r->body;
  // Searching for the base64 of the complete fixture proves that every byte was embedded, not just
  // that some data URL is present.
  EXPECT_NE(r->body.find("data:audio/wav;base64," + base64(fixture("tone.wav"))), std::string::npos);
  EXPECT_NE(r->body.find("data:image/png;base64," + base64(fixture("photo.png"))), std::string::npos);
  r = c_->get("/api/admin/stories/" + id + "/export/pdf");
  EXPECT_EQ(r->status, 200) << r->body;
  // Checked after both exports, so a copy left by either of them would be seen.
  EXPECT_TRUE(scratch_empties(server_.data_dir())) << "copies left behind";
}

// A library backup holds the objects' bytes; restored into another library over the same bucket,
// the recording is written to the store under a new name (its own is taken there) before its row,
// served with ranges, and recognised by its SHA-256 when the same backup is restored again.
TEST_F(MediaInS3, BackupsCarryTheObjectsAndRestoresWriteThemToTheStore) {
  const std::string recording = upload_recording(*c_);
  auto r = c_->post("/api/admin/stories", story_body("published", recording));
  ASSERT_EQ(r->status / 100, 2) << r->body;
  const std::string id = body_json(r).value("id", "");
  r = c_->get("/api/admin/backup");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string archive = r->body;
  bool found = false;
  // The path is searched rather than compared, so a folder in front of "media/" does not matter.
  // `found` is needed because without a match the loop would check nothing and still pass.
  for (const auto& [path, bytes] : read_tar(archive))
    if (path.find("media/" + name_of(recording)) != std::string::npos) {
      found = true;
      EXPECT_TRUE(bytes == fixture("tone.wav"));
    }
  EXPECT_TRUE(found) << "the recording is not in the backup";
  EXPECT_TRUE(scratch_empties(server_.data_dir())) << "copies left behind";

  TestServer other(ServerOptions{.single_user = true, .data_dir = {}, .env = s3_env(settings_)});
  auto oc = other.client();
  // Asks `other` for the story anew on each call, so the same lambda shows the url after the first
  // restore and after the second.
  const auto restored_url = [&] {
    return body_json(oc->get("/api/stories/" + id))["recordings"]["chapter1"].value("url", "");
  };
  r = restore(*oc, archive);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["added"], 1) << r->body;
  const std::string url = restored_url();
  // Both libraries share the bucket, so the name in the archive already belongs to the first
  // library's recording. Reusing it would write over an object that is still in use.
  ASSERT_NE(name_of(url), name_of(recording)) << "the name taken in the store was written over";
  EXPECT_EQ(objects_.size(name_of(url)), fixture("tone.wav").size());
  EXPECT_FALSE(fs::exists(other.data_dir() / "uploads" / name_of(url)));
  // 40 to 1039 inclusive is 1000 bytes, which matches substr(40, 1000).
  const Answer a = get(other.port(), "GET", url, "Range: bytes=40-1039\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_TRUE(a.body == fixture("tone.wav").substr(40, 1000)) << "the restored bytes differ";

  // The second restore must keep the url of the first. A changed url would mean that the recording
  // had been stored once more.
  r = restore(*oc, archive);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(restored_url(), url) << "the file already in the store was not recognised";
  // The first library's own object must have come through both restores with its length unchanged.
  EXPECT_EQ(objects_.size(name_of(recording)), fixture("tone.wav").size());
}

// An instance killed in the middle of an upload leaves no object and no row; the multipart upload
// it began stays unfinished until the sweep abandons it. (A bucket of its own, so that no other
// test's upload counts.)
TEST(MediaInS3Killed, AnUploadCutShortLeavesNothingVisible) {
  S3Settings settings = test_s3_settings();
  // The process id keeps runs at the same time out of each other's bucket.
  settings.bucket = "killed-" + std::to_string(::getpid());
  auto http = std::make_shared<S3Http>(settings);
  // The bucket has to exist before the server uploads into it. It is removed in the last line of
  // the test, which S3 allows only for an empty bucket.
  ASSERT_EQ(http->send(S3Request("PUT", "/" + settings.bucket)).status, 200);
  TestServer server(ServerOptions{.single_user = true, .data_dir = {}, .env = s3_env(settings)});
  {
    RawSocket socket(server.port());
    const std::string boundary = "b0undary";
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
                             "Content-Type: audio/wav\r\n\r\n";
    // The request announces 12 MiB but only 11 MiB are ever sent, so the server is still waiting
    // for the rest when it is killed.
    const std::size_t file_bytes = 12u << 20;
    // The 8 counts what surrounds the closing boundary: "\r\n--" before it and "--\r\n" after it.
    socket.send("POST /api/admin/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nContent-Type: "
                "multipart/form-data; boundary=" + boundary + "\r\nContent-Length: " +
                std::to_string(head.size() + file_bytes + boundary.size() + 8) + "\r\n\r\n" + head);
    std::string body = fixture("tone.wav");
    body.resize(11u << 20, 'x');  // two parts' worth: the multipart upload has begun
    socket.send(body);
    // Up to 200 looks 100 ms apart, about 20 seconds. If no upload shows up the loop simply ends,
    // and the sweep below fails the test by finding 0 instead of 1.
    for (int i = 0; i < 200; ++i) {  // until the server has begun its multipart upload
      const auto listed = http->send(S3Request("GET", "/" + settings.bucket, "uploads="));
      if (listed.body.find("<UploadId>") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Killed while the socket is still open, so the server cannot notice a closed connection and
    // tidy up by itself.
    server.kill();
  }
  S3ObjectStore uploads(http, "uploads/");
  int objects = 0;
  uploads.list("", [&](const ObjectInfo&) { ++objects; });
  EXPECT_EQ(objects, 0) << "a partial upload became an object";
  // An age of zero makes even a fresh upload old enough. The first sweep must find exactly the one
  // left behind, and the second proves that it is gone.
  EXPECT_EQ(uploads.abort_stale_writes(std::chrono::seconds(0)), 1);
  EXPECT_EQ(uploads.abort_stale_writes(std::chrono::seconds(0)), 0);
  EXPECT_EQ(http->send(S3Request("DELETE", "/" + settings.bucket)).status, 204);
}

TEST(MediaInS3Down, AnUnreachableStoreAnswersServiceUnavailableWithoutItsAddress) {
  S3Settings down = test_s3_settings();
  // Nothing is expected to listen on port 1, so connections are refused at once. The server must
  // still start and answer.
  down.endpoint = "http://127.0.0.1:1";
  TestServer server(ServerOptions{.single_user = true, .data_dir = {}, .env = s3_env(down)});
  auto c = server.client();
  auto r = c->upload("/api/admin/upload", fixture("tone.wav"), "tone.wav", "audio/wav");
  EXPECT_EQ(r->status, 503) << r->body;
  EXPECT_NE(body_json(r).value("error", "").find("media store"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("127.0.0.1:1"), std::string::npos) << "the store's address stays in the log";
  // A read must give 503 as well: a 404 would claim that the file does not exist, which nobody can
  // know while the store is down.
  EXPECT_EQ(get(server.port(), "GET", "/uploads/aaaaaaaaaaaaaaaaaaaaaa.wav", "").status, 503);
}

}  // namespace
}  // namespace quillet::test
