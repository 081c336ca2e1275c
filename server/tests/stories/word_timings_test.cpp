// Read-along timings: whisper-cli's full JSON output read into words, and the words kept with a
// transcribed recording and carried by the saved story (real server, whisper-cli stand-in).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/story_bodies.h"
#include "support/test_server.h"
#include "jobs/whisper_output.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// One token of the full output, written the way the program writes it (no escapes but `"`, `\`).
std::string token(const std::string& text, long from, long to) {
  // Escapes quotes and backslashes only. Tabs, newlines and single bytes of a split UTF-8
  // character go through unchanged, so a case can feed the reader text that strict JSON forbids.
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"text\": \"" + escaped + "\", \"offsets\": {\"from\": " + std::to_string(from) +
         ", \"to\": " + std::to_string(to) + "}, \"id\": 1, \"p\": 0.9, \"t_dtw\": -1}";
}

// Puts already rendered tokens into a full output, one inner vector per segment. The segment's own
// text is always "x", so the words a case expects can only come from its tokens.
std::string output(const std::vector<std::vector<std::string>>& segments) {
  std::string out = "{\"systeminfo\": \"AVX = 1\", \"transcription\": [";
  for (size_t i = 0; i < segments.size(); ++i) {
    out += (i ? ", " : "") + std::string("{\"text\": \"x\", \"tokens\": [");
    for (size_t k = 0; k < segments[i].size(); ++k) out += (k ? ", " : "") + segments[i][k];
    out += "]}";
  }
  return out + "]}";
}

// Writes the words as "text@start-end" joined by spaces, so one string comparison covers text,
// times and order, and no words at all gives "".
std::string words_of(const std::vector<TimedWord>& words) {
  std::string out;
  for (const auto& w : words)
    out += (out.empty() ? "" : " ") + w.text + "@" + std::to_string(w.start_ms) + "-" +
           std::to_string(w.end_ms);
  return out;
}

TEST(WhisperOutput, FullJsonBecomesTimedWords) {
  const std::string sao1 = "S\xc3", sao2 = "\xa3o";  // "São" with its "ã" split over two tokens
  // The cases fix these rules: a token with a leading space opens a word and one without it
  // extends the word before, which keeps its first start and takes the last end. So " grand"
  // 300-600, "mother" 600-900 and "," 900-910 become "grandmother,@300-910". Bracketed markers
  // leave nothing, even when spread over several tokens. An end before its start is raised to it:
  // 7 to 3 gives "c@7-7".
  const struct {
    const char* name;
    std::string json;
    std::string words;
  } cases[] = {
      {"tokens join into words; punctuation stays with its word",
       output({{token("[_BEG_]", 0, 0), token(" My", 0, 300), token(" grand", 300, 600),
                token("mother", 600, 900), token(",", 900, 910), token("[_TT_50]", 1000, 1000)}}),
       "My@0-300 grandmother,@300-910"},
      {"a character split over two tokens, and raw control characters",
       output({{token(" " + sao1, 0, 100), token(sao2, 100, 200), token(" Jo\tão\n", 200, 400)}}),
       "São@0-200 João@200-400"},
      {"quotes and backslashes escaped by the program",
       output({{token(" \"Zé\"", 0, 100), token(" a\\b", 100, 200)}}),
       "\"Zé\"@0-100 a\\b@100-200"},
      {"non-speech tags are no words",
       output({{token(" [", 0, 10), token("BL", 10, 20), token("ANK", 20, 30), token("_AUDIO]", 30, 40)},
               {token(" [Music", 0, 5), token(" playing]", 5, 9), token(" Hi", 9, 12)}}),
       "Hi@9-12"},
      {"each segment starts a word", output({{token("one", 0, 1)}, {token("two", 1, 2)}}),
       "one@0-1 two@1-2"},
      {"tokens without offsets are skipped",
       "{\"transcription\": [{\"tokens\": [{\"text\": \" a\"}, {\"text\": \" b\", \"offsets\": "
       "{\"from\": -5, \"to\": \"x\"}}, " + token(" c", 7, 3) + "]}]}",
       "c@7-7"},
      {"not the program's output", "", ""},
      {"cut short", output({{token(" a", 0, 1)}}).substr(0, 60), ""},
      {"wrong shapes", "{\"transcription\": {\"tokens\": 1}}", ""},
      {"wrong inner shapes", "{\"transcription\": [1, {\"tokens\": \"a\"}, {\"tokens\": [2, {}]}]}",
       ""},
  };
  // Malformed input must come back as an empty list. An exception from the reader would end the
  // loop and fail the test.
  for (const auto& c : cases) EXPECT_EQ(words_of(read_whisper_words(c.json)), c.words) << c.name;
}

TEST(WhisperOutput, WordsAreStoredAsCompactTriples) {
  EXPECT_EQ(timed_words_json({{"Olá,", 0, 420}, {"avó", 420, 900}}).dump(),
            R"([[0,420,"Olá,"],[420,900,"avó"]])");
}

const fs::path kStandin = fs::path(QUILLET_TEST_DATA_DIR) / ".." / "standins" / "whisper-cli";

// Transcribes `url` and waits for the job to end; answers its last status.
json transcribe(TestServer::Client& c, const std::string& url) {
  auto start = c.post("/api/admin/transcribe/start", {{"url", url}});
  EXPECT_EQ(start->status, 200) << start->body;
  const std::string job = body_json(start).value("jobId", "");
  // 600 polls with 50 ms between them give the job about 30 s, plus the time of the requests
  // themselves.
  for (int i = 0; i < 600; ++i) {
    json st = body_json(c.get("/api/admin/transcribe/" + job + "/status"));
    if (st.value("done", false)) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job never finished";
  return {};
}

// Saves one story with two recordings, one transcribed by a job and one not. Only the first may
// come back with timings, and they must be the job's, not those sent in the request.
TEST(WordTimings, TranscribedRecordingsCarryTheirWordsIntoSavedStories) {
  TempDir tmp;
  const fs::path wav = tmp.path() / "speech.wav";
  // Needs espeak-ng on the machine. The assertion ends the test here, since the upload below reads
  // this WAV file.
  ASSERT_EQ(std::system(("espeak-ng -w " + wav.string() + " 'one two three'").c_str()), 0);
  // The stream is a temporary, closed at the end of this statement, so the model file is complete
  // before the server starts.
  std::ofstream(tmp.path() / "model.bin") << "lmgg-weights";
  // QUILLET_STANDIN_TEXT sets the transcript, so the words expected below do not depend on what is
  // heard in the audio.
  TestServer server({.single_user = true,
                     .data_dir = {},
                     .env = {{"WHISPER_BIN", kStandin.string()},
                             {"WHISPER_MODEL", (tmp.path() / "model.bin").string()},
                             {"QUILLET_STANDIN_TEXT", "Minha avó chegou, enfim."}}});
  auto c = server.client();
  // This recording is uploaded but never transcribed; chapter-2 uses it below.
  const std::string spoken = upload_fixture(*c, "/api/admin/upload", "tone.wav", "audio/wav");
  auto r = c->upload("/api/admin/upload", read_file(wav), "recording.wav", "audio/wav");
  const std::string url = body_json(r).value("url", "");
  EXPECT_EQ(transcribe(*c, url).value("transcript", ""), "Minha avó chegou, enfim.");

  json body = story_body("published", url);
  // A client may send timings of its own. The four words checked below show that the server
  // replaced this single forged one.
  body["recordings"]["chapter1"]["wordTimings"] = json::array({json::array({0, 1, "forged"})});
  body["chapters"].push_back({{"key", "chapter-2"}, {"label", "Two"}});
  // A transcript typed into the body is not enough to get timings: no job ran for this URL.
  body["recordings"]["chapter-2"] = {{"url", spoken}, {"transcript", "never transcribed"}};
  auto saved = c->post("/api/admin/stories", body);
  ASSERT_EQ(saved->status, 201) << saved->body;
  const json record = body_json(c->get("/api/stories/" + body_json(saved).value("id", "")));
  const json words = record["recordings"]["chapter1"]["wordTimings"];
  // Stops the test on any other count, because the lines below index words 0 to 3.
  ASSERT_EQ(words.size(), 4u) << words.dump();
  EXPECT_EQ(words[0][2], "Minha");
  EXPECT_EQ(words[1][2], "avó");
  EXPECT_EQ(words[2][2], "chegou,");
  EXPECT_EQ(words[3][2], "enfim.");
  // Times may touch but not overlap: a word ends no earlier than it starts, and starts no earlier
  // than the word before it ends.
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_LE(words[i][0].get<long>(), words[i][1].get<long>());
    if (i) EXPECT_GE(words[i][0].get<long>(), words[i - 1][1].get<long>());
  }
  EXPECT_FALSE(record["recordings"]["chapter-2"].contains("wordTimings"));
}

}  // namespace
}  // namespace quillet::test
