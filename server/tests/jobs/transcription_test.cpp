// Transcription jobs through the real server, real ffmpeg on real audio, and a whisper-cli
// stand-in that follows the real program's command line and output files.
#include "jobs/transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/test_server.h"

namespace quillet {
namespace {

using test::body_json;
using test::json;
using test::read_file;
using test::ServerOptions;
using test::TempDir;
using test::TestServer;
namespace fs = std::filesystem;

const fs::path kStandin = fs::path(QUILLET_TEST_DATA_DIR) / ".." / "standins" / "whisper-cli";
constexpr const char* kSpoken = "My grandmother sailed to Lisbon in nineteen fifty.";

// Audio files made once with espeak-ng and sox, and a model file with ggml's magic.
class Media {
 public:
  // The string for model.bin is given its length, 15, because it contains zero bytes: built from a
  // plain C string it would stop after the first six. That is 8 bytes of header and 7 of
  // "weights".
  Media() {
    std::string dir = tmp_.path().string();
    run("espeak-ng -w " + dir + "/speech.wav 'Hello, this is the story of my life'");
    run("sox -n -r 16000 -c 1 -b 16 " + dir + "/silence.wav trim 0 2");
    // ggml's magic and a multilingual vocabulary size, little-endian, then no weights.
    std::ofstream(tmp_.path() / "model.bin") << std::string("lmgg\x99\xca\0\0weights", 15);
    // Lacks the magic at its start, which is what the broken model case needs to be refused.
    std::ofstream(tmp_.path() / "broken.bin") << "not a model";
  }
  fs::path path(const char* name) const { return tmp_.path() / name; }

 private:
  // ASSERT_EQ needs a function returning void and leaves only that function. After a failed
  // command the constructor therefore carries on, and the missing audio shows up again in later
  // checks.
  static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  TempDir tmp_;
};

// Built on the first call and shared by the tests in this process, so the audio tools run once.
// The directory stays until the process ends, which keeps the paths handed to servers valid.
const Media& media() {
  static Media m;
  return m;
}

// The defaults describe a working installation. A case passes only what it breaks, and its value
// replaces the default: a WHISPER_MODEL of broken.bin wins over model.bin.
ServerOptions options_with(std::map<std::string, std::string> env) {
  ServerOptions o;
  o.env = {{"WHISPER_BIN", kStandin.string()},
           {"WHISPER_MODEL", media().path("model.bin").string()},
           {"QUILLET_STANDIN_TEXT", kSpoken}};
  for (auto& [k, v] : env) o.env[k] = v;
  return o;
}

// Returns the URL the server chose, which is what the start request takes. A refused upload is
// recorded as a failure but does not stop the test; the URL is then whatever the answer held, or
// empty.
std::string upload_wav(TestServer::Client& c, const fs::path& file) {
  auto r = c.upload("/api/admin/upload", read_file(file), "recording.wav", "audio/wav");
  EXPECT_EQ(r->status / 100, 2) << r->body;
  return body_json(r).value("url", "");
}

// Polls a job until done; fails the test when percent ever goes down.
json wait_for_job(TestServer::Client& c, const std::string& job_id) {
  int last = 0;
  // At most 600 polls with 50 ms between them, so about 30 seconds plus the time of the requests.
  // After that the failure is recorded and a null value is returned.
  for (int i = 0; i < 600; ++i) {
    auto r = c.get("/api/admin/transcribe/" + job_id + "/status");
    EXPECT_EQ(r->status, 200) << r->body;
    json st = body_json(r);
    // A status without percent counts as 0, so a field that disappears midway fails the check
    // below as well.
    int percent = st.value("percent", 0);
    EXPECT_GE(percent, last) << "percent went down";
    last = percent;
    if (st.value("done", false)) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job never finished";
  return {};
}

TEST(Transcription, JobsEndWithTranscriptOrReadableError) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* audio;
    std::string transcript;  // expected when error is empty
    std::string error;       // expected part of the error
  };
  const Case cases[] = {
      {"speech gives the recognised text", {}, "speech.wav", kSpoken, ""},
      {"silence gives an empty transcript", {}, "silence.wav", "", ""},
      {"a broken model fails the program",
       {{"WHISPER_MODEL", media().path("broken.bin").string()}},
       "speech.wav",
       "",
       "is not a whisper.cpp model; it may be damaged"},
      {"a missing model says what to do",
       {{"WHISPER_MODEL", "/nowhere/ggml-base.bin"}},
       "speech.wav",
       "",
       "No speech model is installed"},
      {"a missing program is named",
       {{"WHISPER_BIN", "/nowhere/whisper-cli"}},
       "speech.wav",
       "",
       "Speech-to-text is not installed: /nowhere/whisper-cli was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment differs from case to case, so each gets a server of its own.
    TestServer server(options_with(c.env));
    auto client = server.client();
    std::string url = upload_wav(*client, media().path(c.audio));
    auto start = client->post("/api/admin/transcribe/start", {{"url", url}});
    // Starting succeeds even when the model or the program is missing. Those errors are reported
    // through the job's status, not by this request.
    ASSERT_EQ(start->status, 200) << start->body;
    std::string job = body_json(start).value("jobId", "");
    ASSERT_FALSE(job.empty());
    json st = wait_for_job(*client, job);
    // Failed jobs must reach 100 too, so a page that watches only the percentage does not wait
    // forever.
    EXPECT_EQ(st.value("percent", 0), 100);
    if (c.error.empty()) {
      EXPECT_FALSE(st.contains("error")) << st.dump();
      // The fallback "?" tells a missing transcript from an empty one, which is the right result
      // for silence.
      EXPECT_EQ(st.value("transcript", "?"), c.transcript);
    } else {
      EXPECT_NE(st.value("error", "").find(c.error), std::string::npos) << st.dump();
    }
    // A finished job can be read again.
    EXPECT_EQ(body_json(client->get("/api/admin/transcribe/" + job + "/status")), st);
  }
}

TEST(Transcription, RefusesWhatIsNotAnUploadedRecording) {
  TestServer server(options_with({}));
  auto client = server.client();
  auto photo = client->upload("/api/admin/upload-photo",
                              read_file(fs::path(QUILLET_TEST_DATA_DIR) / "photo.png"), "p.png",
                              "image/png");
  ASSERT_EQ(photo->status / 100, 2) << photo->body;
  // The last entry is a file that really was uploaded, so it must be refused for its kind and not
  // because it is absent. The others are empty, remote, outside the uploads or not there.
  const std::string refused[] = {"",
                                 "http://example.com/recording.wav",
                                 "/uploads/../quillet.db",
                                 "/etc/passwd",
                                 "/uploads/missing.wav",
                                 body_json(photo).value("url", "")};
  for (const auto& url : refused) {
    auto r = client->post("/api/admin/transcribe/start", {{"url", url}});
    // Any 4xx will do, but a 5xx would mean that bad input was treated as a server failure.
    EXPECT_GE(r->status, 400) << url;
    EXPECT_LT(r->status, 500) << url;
    EXPECT_FALSE(body_json(r).value("error", "").empty()) << url;
  }
  auto unknown = client->get("/api/admin/transcribe/no-such-job/status");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_FALSE(body_json(unknown).value("error", "").empty());
}

TEST(Transcription, ProgramGetsTheFreeCoresAndWaitsWithoutSpinning) {
  TestServer server(options_with({{"QUILLET_STANDIN_REPORT", "1"}}));
  auto client = server.client();
  std::string url = upload_wav(*client, media().path("speech.wav"));
  auto start = client->post("/api/admin/transcribe/start", {{"url", url}});
  ASSERT_EQ(start->status, 200) << start->body;
  json st = wait_for_job(*client, body_json(start).value("jobId", ""));
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1 and
  // caps large machines at 4.
  const int most = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  int threads = 0;
  // Fifteen characters and the closing zero fill the buffer exactly, which is why the format below
  // says %15s.
  char policy[16] = {0};
  ASSERT_EQ(std::sscanf(st.value("transcript", "").c_str(), "threads %d wait %15s", &threads,
                        policy), 2)
      << st.dump();
  // Only a range can be checked here, since the number depends on how busy the test machine is.
  // Exact values are covered by the table in the next test.
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, most);
  EXPECT_STREQ(policy, "PASSIVE");
}

TEST(Transcription, ThreadsFollowTheFreeCores) {
  struct Case {
    int cores, jobs;
    double load;
    int threads;
  };
  // The expected numbers fit (cores - load) / jobs, rounded down and held between 1 and 4. For 8
  // cores, 2 jobs and load 0.5 that is 7.5 / 2 = 3.75, so 3; for 16 jobs it is 0.5, raised to 1.
  // Zero cores, zero jobs, a negative load and one too large for an int must still give a usable
  // count.
  const Case cases[] = {
      {8, 1, 0.2, 4},  {8, 1, 0.0, 4},    {8, 1, 5.0, 3},   {8, 1, 20.0, 1}, {8, 2, 0.5, 3},
      {8, 4, 0.0, 2},  {2, 1, 0.0, 2},    {1, 1, 0.0, 1},   {0, 1, 0.0, 1},  {64, 1, 1.0, 4},
      {8, 1, -1.0, 4}, {8, 1, 1e300, 1},  {8, 0, 0.0, 4},   {8, 16, 0.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.jobs << " jobs, load " << c.load);
    EXPECT_EQ(whisper_threads(c.cores, c.jobs, c.load), c.threads);
  }
}

TEST(WhisperOutput, ReadsProgressAndDropsNonSpeechTags) {
  EXPECT_EQ(parse_whisper_progress("whisper_print_progress_callback: progress =  45%"), 45);
  EXPECT_EQ(parse_whisper_progress("whisper_print_progress_callback: progress = 100%"), 100);
  // -1 marks a line without progress, so it cannot be confused with a real 0%.
  EXPECT_EQ(parse_whisper_progress("main: processing 'a.wav' (16000 Hz)"), -1);
  EXPECT_EQ(clean_whisper_text(" [BLANK_AUDIO]\n"), "");
  EXPECT_EQ(clean_whisper_text(" (silence)\n [Music]\n *laughs*\n"), "");
  // Removing a tag inside a sentence must not leave two spaces, and the line break becomes a
  // single space.
  EXPECT_EQ(clean_whisper_text(" I was born [Music] in Porto.\n And then we moved.\n"),
            "I was born in Porto. And then we moved.");
  // Round brackets within a sentence are speech and stay, unlike "(silence)" alone on its line
  // above.
  EXPECT_EQ(clean_whisper_text(" He said (quietly) yes.\n"), "He said (quietly) yes.");
}

}  // namespace
}  // namespace quillet
