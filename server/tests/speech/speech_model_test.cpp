// Installing a speech model: the download from a loopback stand-in of the model host (resumed
// after a cut, refused on a wrong checksum), the upload of a model file chosen on disk, and the
// state the settings page shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "speech/model_download.h"
#include "speech/model_list.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using test::body_json;
using test::json;
using test::ServerOptions;
using test::TempDir;
using test::TestServer;
namespace fs = std::filesystem;

// Serves every model name as the same bytes, with ranges; the first answer can be cut short.
class ModelHost {
 public:
  explicit ModelHost(std::string model) : model_(std::move(model)) {
    server_.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on the server's own threads while the test reads the list from its
        // own, so both sides take the lock. It is released before the answer is prepared.
        std::lock_guard lock(mu_);
        requests_.push_back(req.path + " " + req.get_header_value("Range"));
      }
      if (req.path != "/ggml-base.bin" && req.path != "/ggml-small.bin") {
        res.status = 404;
        return;
      }
      // Takes the cut and resets it in one step, so it applies to one answer only and the resumed
      // download runs to its end. A request answered with 404 returns earlier and does not use it
      // up.
      const size_t cut = cut_after_.exchange(0);
      res.set_content_provider(model_.size(), "application/octet-stream",
                               [this, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (cut && offset >= cut) return false;  // drop the connection
                                 // Never offers bytes past the cut, and sends at most 65536 at a
                                 // time. With a cut at 1048576 the client gets 16 full pieces, and
                                 // the next call starts at the cut and drops the connection.
                                 size_t n = cut ? std::min(length, cut - offset) : length;
                                 sink.write(model_.data() + offset, std::min<size_t>(n, 65536));
                                 return true;
                               });
    });
    // Binding comes before the thread starts, so the port chosen by the system is already known
    // when url() is called. The wait that follows keeps a test from using or stopping a server
    // that is not yet running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ModelHost() {
    // Stopping makes the listening call return. Joining first would wait forever, and destroying a
    // thread that is still joinable would end the whole program.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void cut_next_answer_after(size_t bytes) { cut_after_ = bytes; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::string model_;
  httplib::Server server_;
  std::atomic<size_t> cut_after_{0};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  int port_ = 0;
  std::thread thread_;
};

class SpeechModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model_path_ = dir_.path() / "tiny.bin";
    const std::string cmd = "python3 " QUILLET_TINY_MODEL_SCRIPT " " + model_path_.string();
    // A fatal failure here skips the test body, so no test runs against a model file that was
    // never made.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    model_ = test::read_file(model_path_);
    // base has the tiny model's checksum; small a checksum that its bytes do not have.
    std::ofstream(dir_.path() / "models.md")
        << "| Model | Disk | SHA |\n| --- | --- | --- |\n"
        << "| base | 3 MiB | `" << file_sha1(model_path_.string()) << "` |\n"
        << "| small | 3 MiB | `0123456789abcdef0123456789abcdef01234567` |\n";
    host_ = std::make_unique<ModelHost>(model_);
    ServerOptions o;
    // The configured model path does not exist, so every test starts with no model found. The
    // other two settings send downloads to the loopback host and offer the two models of the table
    // just written.
    o.env = {{"WHISPER_MODEL", "/nowhere/ggml-base.bin"},
             {"QUILLET_SPEECH_MODELS_URL", host_->url() + "/"},
             {"QUILLET_SPEECH_MODEL_LIST", (dir_.path() / "models.md").string()}};
    server_ = std::make_unique<TestServer>(o);
    client_ = server_->client();
  }

  json state() { return body_json(client_->get("/api/admin/speech")); }

  // Starts (or resumes) a download and waits until it is no longer running.
  json download(const std::string& model) {
    // The same request both starts and resumes: the caller simply asks again after a cut. It must
    // be accepted with 202, so a model that is expected to be refused outright has to be posted
    // directly.
    auto r = client_->post("/api/admin/speech/download", {{"model", model}});
    EXPECT_EQ(r->status, 202) << r->body;
    // Waits up to 600 times 50 ms, about 30 seconds. Any state other than the two running ones
    // ends the wait, so the callers check whether it was "done" or "failed".
    for (int i = 0; i < 600; ++i) {
      json s = state();
      const std::string st = s["download"].value("state", "");
      if (st != "downloading" && st != "verifying") return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The non-fatal form is needed because a fatal assertion can only be used in a function that
    // returns nothing.
    ADD_FAILURE() << "the download never ended";
    return {};
  }

  fs::path user_model() const { return server_->data_dir() / "speech" / "model.bin"; }

  // Members are destroyed from last to first, so the client goes before its server, the server
  // before the model host it downloads from, and the folder with the model and the list last.
  TempDir dir_;
  fs::path model_path_;
  std::string model_;
  std::unique_ptr<ModelHost> host_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<TestServer::Client> client_;
};

TEST_F(SpeechModel, StateTellsWhatIsMissingAndWhatIsOffered) {
  json s = state();
  EXPECT_FALSE(s.value("modelFound", true));
  EXPECT_EQ(s["models"].size(), 2u);
  EXPECT_EQ(s["models"][0].value("name", ""), "base");
  EXPECT_TRUE(s["models"][0].value("default", false));
  EXPECT_EQ(s["download"].value("state", ""), "idle");
}

TEST_F(SpeechModel, ACutDownloadResumesAndTheCheckedModelIsUsed) {
  // The cut must be smaller than the model. If the model were 1 MiB or less, the first download
  // would finish and there would be nothing to resume.
  host_->cut_next_answer_after(1 << 20);
  json s = download("base");
  EXPECT_EQ(s["download"].value("state", ""), "failed") << s.dump();
  EXPECT_NE(s["download"].value("error", "").find("resume"), std::string::npos) << s.dump();
  EXPECT_FALSE(s.value("modelFound", true));

  s = download("base");
  EXPECT_EQ(s["download"].value("state", ""), "done") << s.dump();
  EXPECT_EQ(s["download"].value("percent", 0), 100);
  EXPECT_TRUE(s.value("modelFound", false));
  EXPECT_EQ(s.value("modelSource", ""), "user");
  EXPECT_EQ(s.value("modelName", ""), "base");
  EXPECT_EQ(s.value("modelSize", 0u), model_.size());
  EXPECT_EQ(test::read_file(user_model()), model_);
  const auto requests = host_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request must ask for a range that does not begin at byte 0, which proves that the
  // bytes received before the cut were kept. Comparing the installed file with the model shows
  // that the two parts were joined correctly.
  EXPECT_EQ(requests[1].find("/ggml-base.bin bytes="), 0u) << requests[1];
  EXPECT_NE(requests[1], "/ggml-base.bin bytes=0-");
}

TEST_F(SpeechModel, AWrongChecksumOrAMissingFileIsRefused) {
  // The host serves the same bytes for small as for base, so the transfer itself succeeds and only
  // the comparison with the listed checksum can fail. The partial file must be gone afterwards,
  // leaving no refused bytes to resume from.
  json s = download("small");
  EXPECT_EQ(s["download"].value("state", ""), "failed");
  EXPECT_NE(s["download"].value("error", "").find("checksum"), std::string::npos) << s.dump();
  EXPECT_FALSE(s.value("modelFound", true));
  EXPECT_FALSE(fs::exists(server_->data_dir() / "speech" / "download-small.part"));

  // The list does not offer medium, so the request itself is refused and no download starts.
  auto r = client_->post("/api/admin/speech/download", {{"model", "medium"}});
  EXPECT_EQ(r->status, 400) << r->body;
}

TEST_F(SpeechModel, AChosenModelFileArrivesInPiecesAndIsChecked) {
  const std::string base = "/api/admin/speech/model";
  struct Case {
    const char* name;
    std::string query;
    std::string body;
    int status;
  };
  const std::string not_model(64, 'x');
  // Nothing has been received yet, so offset 100 does not match what the server holds and is a
  // conflict (409), unlike an unreadable offset (400). The last piece is 8388609 bytes, one over 8
  // MB, and is refused for its size.
  const Case refused[] = {
      {"no offset", "", model_.substr(0, 100), 400},
      {"an offset that is not a number", "?offset=-1", model_.substr(0, 100), 400},
      {"an offset past what the server has", "?offset=100", model_.substr(0, 100), 409},
      {"a file that is not a model", "?offset=0", not_model, 415},
      {"a piece over 8 MB", "?offset=0", std::string((8 << 20) + 1, 'l'), 413},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = client_->post_raw(base + c.query, c.body, "application/octet-stream");
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_FALSE(body_json(r).value("error", "").empty());
  }
  // Finishing fails because none of the refused pieces was kept, so there is no upload to finish.
  auto nothing = client_->post(base + "/finish", {{"name", "ggml-tiny.bin"}});
  EXPECT_EQ(nothing->status, 400) << nothing->body;

  const size_t half = model_.size() / 2;
  auto first = client_->post_raw(base + "?offset=0", model_.substr(0, half), "application/octet-stream");
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(body_json(first).value("received", 0u), half);
  // Each piece starts where the last one ended, at the count the server reported as received.
  // Taking the rest from half onward also covers an odd size, where the second piece is one byte
  // longer.
  auto second = client_->post_raw(base + "?offset=" + std::to_string(half), model_.substr(half),
                                  "application/octet-stream");
  ASSERT_EQ(second->status, 200) << second->body;
  auto done = client_->post(base + "/finish", {{"name", "ggml-tiny <b>.bin"}});
  ASSERT_EQ(done->status, 200) << done->body;
  json s = body_json(done);
  EXPECT_TRUE(s.value("modelFound", false));
  EXPECT_EQ(s.value("modelSource", ""), "user");
  // The shown name comes from the file name: "ggml-" and ".bin" are removed, and so are the space
  // and the angle brackets, so "ggml-tiny <b>.bin" becomes "tinyb".
  EXPECT_EQ(s.value("modelName", ""), "tinyb");
  EXPECT_EQ(test::read_file(user_model()), model_);
}

TEST(SpeechModelAccess, OnlyAdministratorsReachTheSpeechEndpoints) {
  ServerOptions o;
  o.single_user = false;
  TestServer server(o);
  auto client = server.client();
  // The client never registers, so in multi-user mode each endpoint must answer 401, including the
  // upload, whose offset is a valid one.
  EXPECT_EQ(client->get("/api/admin/speech")->status, 401);
  EXPECT_EQ(client->post("/api/admin/speech/download", {{"model", "base"}})->status, 401);
  EXPECT_EQ(client->post_raw("/api/admin/speech/model?offset=0", "lmgg", "application/octet-stream")->status, 401);
  EXPECT_EQ(client->post("/api/admin/speech/model/finish", {{"name", "x"}})->status, 401);
}

TEST(ModelList, ReadsThePublishedTable) {
  const auto list = parse_model_list(
      "| Model | Disk | SHA |\n| --- | --- | --- |\n"
      "| base                | 142 MiB | `465707469ff3a37a2b9b8d8f89f2f99de7299dac` |\n"
      "| bad sha | 1 MiB | `xyz` |\n| ../evil | 1 MiB | `465707469ff3a37a2b9b8d8f89f2f99de7299dac` |\n"
      "| extra | 1 | `465707469ff3a37a2b9b8d8f89f2f99de7299dac` | more |\n");
  // Only the base row survives. The heading and the dashes are no models, "xyz" is no checksum,
  // "../evil" would be a path, and the last row has a column too many. The padding around "base"
  // is trimmed.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "base");
  EXPECT_EQ(list[0].disk, "142 MiB");
  // The list bundled at build time carries base with the checksum whisper.cpp publishes.
  Config bundled;
  const auto offered = offered_models(bundled);
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0].name, "base");
  EXPECT_EQ(offered[0].sha1, "465707469ff3a37a2b9b8d8f89f2f99de7299dac");
  EXPECT_GE(offered.size(), 4u);
}

}  // namespace
}  // namespace quillet
