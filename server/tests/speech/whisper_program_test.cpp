// Transcription jobs with the real whisper-cli (built from the pinned source) and a tiny generated
// model whose transcripts are nonsense: what is checked is the job's road, the program's own
// progress lines and output files, and how its failures reach the user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/jobs.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using test::json;
using test::ServerOptions;
using test::TempDir;
using test::TestServer;
namespace fs = std::filesystem;

// The tiny model, broken copies of it, recordings, and a wrapper that sends the real program's
// output to a folder that does not exist (it then exits 0 without writing anything).
class Fixtures {
 public:
  Fixtures() {
    run("python3 " QUILLET_TINY_MODEL_SCRIPT " " + path("tiny.bin").string());
    const std::string model = test::read_file(path("tiny.bin"));
    write("truncated.bin", model.substr(0, model.size() / 2));
    std::string corrupt = model;
    for (size_t i = 8; i < 52; ++i) corrupt[i] = '\xff';  // hyperparameters
    write("corrupt.bin", corrupt);
    run("espeak-ng -w " + path("speech.wav").string() + " 'Hello, this is the story of my life'");
    using namespace std::string_literals;
    write("not-audio.wav", "RIFF\x24\0\0\0WAVE"s + std::string(200, 'j'));
    write("lost-output",
          "#!/bin/bash\nargs=() prev=\nfor a in \"$@\"; do\n"
          "  [[ $prev == -of ]] && args+=(/nowhere/out) || args+=(\"$a\")\n  prev=$a\ndone\n"
          "exec " QUILLET_WHISPER_CLI_BIN " \"${args[@]}\"\n");
    fs::permissions(path("lost-output"), fs::perms::owner_all);
  }
  fs::path path(const char* name) const { return tmp_.path() / name; }

 private:
  static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  void write(const char* name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  TempDir tmp_;
};

const Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

ServerOptions real_program(std::map<std::string, std::string> env) {
  ServerOptions o;
  o.env = {{"WHISPER_BIN", QUILLET_WHISPER_CLI_BIN},
           {"WHISPER_MODEL", fixtures().path("tiny.bin").string()}};
  for (auto& [k, v] : env) o.env[k] = v;
  return o;
}

TEST(WhisperProgram, JobsRunTheRealProgramToTheEnd) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* recording;
    std::string error;  // expected part of the error; empty: a transcript
  };
  const Case cases[] = {
      {"speech is transcribed, progress past 100% is held at 100", {}, "speech.wav", ""},
      {"a truncated model fails with the program's words",
       {{"WHISPER_MODEL", fixtures().path("truncated.bin").string()}},
       "speech.wav",
       "the speech model could not be loaded"},
      {"a model with corrupt sizes crashes the program, which is reported",
       {{"WHISPER_MODEL", fixtures().path("corrupt.bin").string()}},
       "speech.wav",
       "Speech-to-text stopped unexpectedly"},
      {"exit 0 without an output file is a failure",
       {{"WHISPER_BIN", fixtures().path("lost-output").string()}},
       "speech.wav",
       "Speech-to-text could not read the recording"},
      {"a file that is not audio is refused by the converter",
       {},
       "not-audio.wav",
       "The recording could not be read as audio"},
      {"without any model the user is told what to do",
       {{"WHISPER_MODEL", "/nowhere/ggml-base.bin"}},
       "speech.wav",
       "download a model or choose a model file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(real_program(c.env));
    auto client = server.client();
    json st = test::transcribe_to_end(*client, test::upload_recording(*client, fixtures().path(c.recording)));
    EXPECT_EQ(st.value("percent", 0), 100);
    if (c.error.empty()) {
      EXPECT_FALSE(st.contains("error")) << st.dump();
      EXPECT_TRUE(st.contains("transcript")) << st.dump();
    } else {
      EXPECT_NE(st.value("error", "").find(c.error), std::string::npos) << st.dump();
    }
  }
}

TEST(WhisperProgram, UsesTheUsersModelWhenTheResourceFolderHasNone) {
  TestServer server(real_program({{"WHISPER_MODEL", "/nowhere/ggml-base.bin"}}));
  fs::create_directories(server.data_dir() / "speech");
  fs::copy_file(fixtures().path("tiny.bin"), server.data_dir() / "speech" / "model.bin");
  auto client = server.client();
  json st = test::transcribe_to_end(*client, test::upload_recording(*client, fixtures().path("speech.wav")));
  EXPECT_FALSE(st.contains("error")) << st.dump();
  EXPECT_TRUE(st.contains("transcript")) << st.dump();
}

}  // namespace
}  // namespace quillet
