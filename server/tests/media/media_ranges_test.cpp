// Media files too large to keep in memory, sent by the kernel from the open file: hostile ranges,
// files changed on disk between requests (replaced, rewritten, shrunk, removed), several answers
// on one connection, and a reader that takes nothing cut off at its deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "support/raw_socket.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// The same seed gives the same bytes on every run. Tests use different seeds for successive
// contents, so an answer made from old content cannot pass by chance.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next request. An existing file is emptied and refilled, not replaced by a new one.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Answers the status, Content-Range and body of one GET with `extra` header lines.
struct Answer {
  int status;
  std::string content_range, content_length, body;
};
// extra must be empty or consist of whole lines, each ending in \r\n. Connection: close makes this
// the only answer, so everything after the blank line is body. Without a blank line the body is
// left empty.
Answer get(int port, const std::string& path, const std::string& extra) {
  const std::string raw = raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                 std::to_string(port) + "\r\n" + extra +
                                                 "Connection: close\r\n\r\n");
  const auto end = raw.find("\r\n\r\n");
  return {raw_status(raw), header_of(raw, "Content-Range"), header_of(raw, "Content-Length"),
          end == std::string::npos ? "" : raw.substr(end + 4)};
}

class MediaRanges : public ::testing::Test {
 protected:
  // The server starts first, because write_file creates no directories and needs uploads to be
  // there. The recording is then put straight on disk, without an upload request.
  void SetUp() override {
    server_ = std::make_unique<TestServer>(ServerOptions{.single_user = true,
                                                         .data_dir = dir_.path(),
                                                         .env = {}});
    file_ = dir_.path() / "uploads" / "ranges-test-recording.wav";
    bytes_ = random_bytes(300 * 1024, 1);
    write_file(file_, bytes_);
  }
  int port() const { return server_->port(); }

  // Declared before server_ so that it is destroyed after it; the server never loses its data
  // directory while running.
  TempDir dir_;
  std::unique_ptr<TestServer> server_;
  std::filesystem::path file_;
  const std::string url_ = "/uploads/ranges-test-recording.wav";
  std::string bytes_;
};

TEST_F(MediaRanges, HostileRangesOnAFileSentFromDisk) {
  const std::string size = std::to_string(bytes_.size());
  // Range ends are inclusive, so the last byte of these 307200 is number 307199.
  const std::string last = std::to_string(bytes_.size() - 1);
  // Builds nine ranges that touch, from 0-1 to 16-17. Touching ranges are otherwise joined into
  // one piece, as the 70001-80000,0-70000 case shows, so the full answer expected here comes from
  // their number alone.
  std::string many = "bytes=0-1";
  for (int i = 1; i < 9; ++i) many += "," + std::to_string(i * 2) + "-" + std::to_string(i * 2 + 1);
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // Three outcomes. Ranges that form one piece give 206, cut at the end of the file: "-1000" means
  // the last 1000 bytes, 306200 to 307199, and a longer suffix means the whole file. A header that
  // is malformed, too large or would need several pieces is ignored and gives 200 with everything.
  // A range that is readable but selects no byte gives 416 with the size.
  const Case cases[] = {
      {"bytes=0-65535", 206, "bytes 0-65535/" + size, bytes_.substr(0, 65536)},
      {"bytes=200000-", 206, "bytes 200000-" + last + "/" + size, bytes_.substr(200000)},
      {"bytes=-1000", 206, "bytes " + std::to_string(bytes_.size() - 1000) + "-" + last + "/" + size,
       bytes_.substr(bytes_.size() - 1000)},
      {"bytes=-99999999", 206, "bytes 0-" + last + "/" + size, bytes_},
      {"bytes=0-4,3-70000", 206, "bytes 0-70000/" + size, bytes_.substr(0, 70001)},   // overlap
      {"bytes=70001-80000,0-70000", 206, "bytes 0-80000/" + size, bytes_.substr(0, 80001)},
      {"bytes=100-999999999999", 206, "bytes 100-" + last + "/" + size, bytes_.substr(100)},
      {"bytes=70000-9", 200, "", bytes_},                       // reversed
      {"bytes=0-9999999999999999999999", 200, "", bytes_},      // a number too large to read
      {"bytes=18446744073709551615-", 200, "", bytes_},
      {many, 200, "", bytes_},                                  // more ranges than allowed
      {"bytes=0-0,200000-200001", 200, "", bytes_},             // disjoint pieces
      {"bytes=0x10-20", 200, "", bytes_},
      {"bytes=" + size + "-", 416, "bytes */" + size, ""},
      {"bytes=-0", 416, "bytes */" + size, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range.substr(0, 60));
    const Answer a = get(port(), url_, "Range: " + k.range + "\r\n");
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.content_range, k.content_range);
    // A refused range is answered with a JSON error instead of file bytes, so the body comparison
    // below does not apply.
    if (k.status == 416) {
      EXPECT_NE(a.body.find("\"error\""), std::string::npos) << a.body;
      continue;
    }
    EXPECT_EQ(a.content_length, std::to_string(k.body.size()));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print hundreds of kilobytes of binary
    // data on a mismatch.
    EXPECT_TRUE(a.body == k.body) << "body of " << a.body.size() << " bytes differs";
  }
  const std::string head = raw_exchange(port(), "HEAD " + url_ + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                    std::to_string(port()) +
                                                    "\r\nRange: bytes=10-19\r\n"
                                                    "Connection: close\r\n\r\n");
  EXPECT_EQ(raw_status(head), 206);
  // Bytes 10 to 19 inclusive are 10 bytes; the length is announced as for GET although nothing
  // follows.
  EXPECT_EQ(header_of(head, "Content-Length"), "10");
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD answers carry no body";
}

TEST_F(MediaRanges, FileChangedOnDiskBetweenRequestsIsSentAsItIsNow) {
  // These two requests make the server serve the file once before it changes, so anything it
  // remembers about it is in place for the steps below.
  ASSERT_TRUE(get(port(), url_, "").body == bytes_);
  ASSERT_EQ(get(port(), url_, "Range: bytes=0-9\r\n").body, bytes_.substr(0, 10));

  // Replaced by another file of another size (as a new upload would be renamed into place).
  const std::string replaced = random_bytes(200 * 1024, 2);
  write_file(file_.string() + ".new", replaced);
  // The rename gives the name to a different file. A descriptor opened earlier would still read
  // the old one, so the server has to notice that the path now leads elsewhere.
  std::filesystem::rename(file_.string() + ".new", file_);
  EXPECT_TRUE(get(port(), url_, "").body == replaced);
  Answer a = get(port(), url_, "Range: bytes=100000-\r\n");
  EXPECT_EQ(a.content_range, "bytes 100000-204799/204800");
  EXPECT_TRUE(a.body == replaced.substr(100000));

  // Rewritten in place, same size, with another modification time.
  const std::string rewritten = random_bytes(replaced.size(), 3);
  {
    // Opening for both reading and writing does not truncate, so the file and its size stay the
    // same and only content and time differ. The block closes the stream before the time is set; a
    // later flush would overwrite that time.
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    out.write(rewritten.data(), static_cast<std::streamsize>(rewritten.size()));
  }
  // Access time, then modification time. Setting it explicitly guarantees a difference even when
  // the rewrite falls within the same clock tick as the previous write.
  const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimes(file_.c_str(), later), 0);
  EXPECT_TRUE(get(port(), url_, "Range: bytes=0-65535\r\n").body == rewritten.substr(0, 65536));

  // Shrunk in place.
  ASSERT_EQ(::truncate(file_.c_str(), 70000), 0);
  // The length must come from the file as it is now. Announcing the old 204800 would leave the
  // client waiting for bytes that no longer exist.
  a = get(port(), url_, "");
  EXPECT_EQ(a.content_length, "70000");
  EXPECT_TRUE(a.body == rewritten.substr(0, 70000));
  // After the cut the bytes run from 0 to 69999, so 70000 is the first position outside.
  EXPECT_EQ(get(port(), url_, "Range: bytes=70000-\r\n").status, 416);

  std::filesystem::remove(file_);
  // An open descriptor can still read a removed file on Linux, so 404 shows that the name is
  // looked up again.
  EXPECT_EQ(get(port(), url_, "").status, 404);
}

TEST_F(MediaRanges, SeveralAnswersFromDiskOnOneConnection) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  // All four requests are sent together, without waiting for answers. The ranges are 0-65535,
  // 100000-165535 and 200000-265535; the last request takes the whole file and closes the
  // connection.
  std::string requests;
  for (int i = 0; i < 3; ++i)
    requests += "GET " + url_ + " HTTP/1.1\r\n" + host + "Range: bytes=" +
                std::to_string(i * 100000) + "-" + std::to_string(i * 100000 + 65535) + "\r\n\r\n";
  requests += "GET " + url_ + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  const std::string raw = raw_exchange(port(), requests);
  EXPECT_EQ(count_answers(raw), 4u);
  // Points into the combined answers: each step finds the end of the next headers, compares 65536
  // bytes and moves past them. The body is skipped by length because random bytes could themselves
  // contain a blank line. A stray or missing byte shifts the answers that follow and fails their
  // checks.
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = raw.find("\r\n\r\n", at) + 4;
    EXPECT_TRUE(raw.compare(at, 65536, bytes_, static_cast<size_t>(i) * 100000, 65536) == 0)
        << "answer " << i;
    at += 65536;
  }
  at = raw.find("\r\n\r\n", at) + 4;
  EXPECT_TRUE(raw.substr(at) == bytes_);
}

TEST(MediaFromDisk, ReaderThatTakesNothingIsCutOffAtItsDeadline) {
  TempDir dir;
  TestServer server({.single_user = true,
                     .data_dir = dir.path(),
                     .env = {{"QUILLET_HTTP_RATE_WINDOW", "1"},
                             {"QUILLET_HTTP_MIN_RATE", "100000000"}}});
  // 48 MiB is far more than socket buffers normally take, so the server cannot finish sending
  // while the reader is idle.
  const std::string bytes = random_bytes(48 * 1024 * 1024, 4);
  write_file(dir.path() / "uploads" / "big-recording.wav", bytes);
  RawSocket idle(server.port());
  idle.send("GET /uploads/big-recording.wav HTTP/1.1\r\nHost: 127.0.0.1:" +
            std::to_string(server.port()) + "\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::seconds(4));  // reads nothing
  // Another client asks after the stalled transfer has had four seconds, to show that one stuck
  // reader does not hold up the rest.
  auto c = server.client();
  auto r = c->get("/api/settings");
  ASSERT_TRUE(r) << "the server stopped answering others";
  EXPECT_EQ(r->status, 200);
  // Timing starts after the pause and the other client's request, so the 20 seconds limit only the
  // remaining wait for the connection to close.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Whether the server process holds a descriptor of a file whose path contains `name`.
bool holds_open(pid_t pid, const std::string& name) {
  // Linux lists a process's descriptors here as links to their files. For a deleted file the link
  // keeps the old path with a suffix, so searching for the name still finds it.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between the listing and this read. With the error code that gives an
    // empty path instead of an exception.
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string().find(name) != std::string::npos)
      return true;
  }
  return false;
}

TEST(MediaFromDisk, DeletedStoryLetsGoOfTheRecordingItServed) {
  TestServer server;
  auto c = server.client();
  // The first 44 bytes of a real recording, the size of a plain WAV header, go in front of random
  // data, so the upload is recognisable audio and still large enough to be sent from disk.
  const std::string bytes = fixture("tone.wav").substr(0, 44) + random_bytes(300 * 1024, 5);
  auto up = c->upload("/api/admin/upload", bytes, "take.wav", "audio/wav");
  ASSERT_EQ(up->status, 201) << up->body;
  const std::string url = body_json(up)["url"];
  auto made = c->post("/api/admin/stories", story_body("published", url));
  ASSERT_EQ(made->status, 201);
  // The recording must be served once before the deletion. Otherwise no descriptor would have been
  // opened for it and the final check would prove nothing.
  ASSERT_TRUE(c->get(url)->body == bytes);
  // Only the file name is compared, because the path on disk is not the same as the URL.
  const std::string name = url.substr(url.rfind('/') + 1);
  EXPECT_TRUE(holds_open(server.pid(), name)) << "served files are kept open";
  ASSERT_EQ(c->del("/api/admin/stories/" + body_json(made)["id"].get<std::string>())->status, 200);
  // Checked directly after the delete answer, so the descriptor has to be released by then and not
  // at some later request for the file.
  EXPECT_FALSE(holds_open(server.pid(), name)) << "its disk space would never be freed";
  EXPECT_EQ(c->get(url)->status, 404);
}

}  // namespace
}  // namespace quillet::test
