// The web interface files: right types, revalidation, ranges, and no way out of PUBLIC_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  // A file stream does not create folders, so the parents are made first.
  fs::create_directories(file.parent_path());
  // Binary mode keeps the line endings in the PNG bytes as written. The temporary stream closes at
  // the end of the statement, so the file is complete on return.
  std::ofstream(file, std::ios::binary) << text;
}

// PUBLIC_DIR beside a secret file and folder that must never be served.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path pub = dir_.path() / "public";
    write(pub / "index.html", "<!doctype html><title>home</title>");
    write(pub / "app.js", "console.log(1)");
    write(pub / "styles.css", "body{}");
    write(pub / "manifest.json", "{}");
    write(pub / "site.webmanifest", "{}");
    write(pub / "assets/icons/icon.png", "\x89PNG\r\n\x1a\n");
    write(pub / "assets/icons/icon.svg", "<svg/>");
    write(pub / "fonts/a.woff2", "wOF2");
    write(pub / "help/index.html", "help");
    // The folder exists but has no index.html, which is the case that "/empty/" asks for below.
    write(pub / "empty/.keep", "");
    big_.resize(700 * 1024);
    // A repeating alphabet lets a range that starts a few bytes off show up as different content,
    // which a file of equal bytes would hide.
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i % 26);
    write(pub / "big.bin", big_);
    write(dir_.path() / "secret.txt", "TOP-SECRET");
    write(dir_.path() / "outside/secret.txt", "TOP-SECRET");
    // Both links have harmless names inside the public folder and point outside it, so a check of
    // the path's text alone would let them through.
    fs::create_symlink(dir_.path() / "outside", pub / "link-dir");
    fs::create_symlink(dir_.path() / "secret.txt", pub / "link-file.txt");
    // The server starts last, when the whole tree is in place.
    server_ = std::make_unique<TestServer>(ServerOptions{true, {}, {{"PUBLIC_DIR", pub.string()}}});
  }

  // Writes the request by hand so that the path reaches the server exactly as given, dots and
  // escapes included. `extra` must be whole header lines, each ending in \r\n.
  std::string get(const std::string& path, const std::string& extra = "") {
    return raw_exchange(server_->port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(server_->port()) + "\r\n" + extra +
                                             "Connection: close\r\n\r\n");
  }

  // Members are destroyed in reverse order, so server_ goes before the folder it serves from. Keep
  // dir_ declared first.
  TempDir dir_;
  std::string big_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(StaticFiles, ServesFilesWithTheirTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/manifest.json", "application/json"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/assets/icons/icon.png", "image/png"},
      {"/assets/icons/icon.svg", "image/svg+xml"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/help/", "text/html; charset=utf-8"},
      {"/app.js?v=2", "text/javascript; charset=utf-8"},
  };
  auto c = server_->client();
  for (const auto& [path, type] : cases) {
    auto r = c->get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    // rfind(type, 0) can match only at position 0, so this is a prefix test, and
    // "application/json" would also pass with a charset after it.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(type, 0), 0u)
        << path << ": " << r->get_header_value("Content-Type");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache") << path;
  }
  EXPECT_EQ(c->get("/")->body, "<!doctype html><title>home</title>");
  // Without its slash the folder redirects to "/help/", so that relative links in its page resolve
  // inside the folder.
  EXPECT_EQ(c->get("/help")->status, 301);
  // A missing page, a folder without an index and an unknown API path must all give the same kind
  // of JSON error.
  for (const char* missing : {"/nope.html", "/empty/", "/empty", "/api/nope", "/api"}) {
    auto r = c->get(missing);
    EXPECT_EQ(r->status, 404) << missing;
    EXPECT_TRUE(body_json(r).contains("error")) << missing;
  }
}

TEST_F(StaticFiles, RevalidatesWithETagAndAnswersHeadAndRanges) {
  auto c = server_->client();
  auto r = c->get("/app.js");
  const std::string etag = r->get_header_value("ETag");
  // An empty tag would make the If-None-Match request below meaningless, so the test stops here.
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(raw_status(get("/app.js", "If-None-Match: " + etag + "\r\n")), 304);

  const std::string head =
      raw_exchange(server_->port(),
                   "HEAD /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                       "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw_status(head), 200);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(big_.size())), std::string::npos) << head;
  // The 4 skips the blank line that ends the headers. HEAD announces the full size but must send
  // nothing after that.
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  EXPECT_EQ(c->get("/big.bin")->body, big_);
  // Both ends of a byte range are included, so 500000-500009 is 10 bytes.
  httplib::Headers range = {{"Range", "bytes=500000-500009"}};
  r = c->raw().Get("/big.bin", range);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, big_.substr(500000, 10));
}

TEST_F(StaticFiles, NoPathLeadsOutOfThePublicFolder) {
  // The same few tricks in different spellings: plain and escaped dots, backslashes as %5c, a
  // double escape where %252e becomes %2e after one decoding, a zero byte, the two links, and
  // %c0%ae, an overlong UTF-8 form of a dot.
  const char* attempts[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/..%2fsecret.txt",
      "/%252e%252e/secret.txt",
      "/..%5csecret.txt",
      "/assets%5c..%5c..%5csecret.txt",
      "/assets/../../secret.txt",
      "/assets/%2e%2e/%2e%2e/secret.txt",
      "/./../secret.txt",
      "/link-dir/secret.txt",
      "/link-file.txt",
      "/index.html%00.png",
      "/%00",
      "//secret.txt",
      "/..",
      "/%c0%ae%c0%ae/secret.txt",
  };
  for (const char* path : attempts) {
    const std::string answer = get(path);
    const int status = raw_status(answer);
    // Any 4xx will do, because a malformed path and a missing file may be refused with different
    // codes.
    EXPECT_TRUE(status >= 400 && status < 500) << path << " -> " << status;
    EXPECT_EQ(answer.find("TOP-SECRET"), std::string::npos) << path;
  }
  // A refusal must not have cost the server its ability to answer the next request.
  EXPECT_EQ(raw_status(get("/index.html")), 200) << "still serving";
}

}  // namespace
}  // namespace quillet::test
