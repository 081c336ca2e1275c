// One table of bad requests across the story and media endpoints: each answers a 4xx with an
// `error` message, nothing is stored, and the server keeps serving.
#include <gtest/gtest.h>

#include <functional>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

using Send = std::function<httplib::Result(TestServer::Client&)>;

// Wraps a body as a request to be sent later. The lambda owns a copy of `body`, so a row of the
// case table stays usable after this call has returned.
Send post_story(json body) {
  return [body](TestServer::Client& c) { return c.post("/api/admin/stories", body); };
}

// story_body("draft") with `field` (a JSON pointer) set to `value`.
Send post_story_with(const std::string& field, json value) {
  // Starting from a complete story body leaves the replaced field as the one difference.
  // "/chapters/0/required" with "yes", for instance, reaches into the first chapter and leaves its
  // siblings alone.
  json body = story_body("draft");
  body[json::json_pointer(field)] = std::move(value);
  return post_story(body);
}

// Sends the text as it is, without going through a json value, which could not hold a cut-off body
// such as `{"status": `.
Send post_text(const std::string& path, const std::string& text, const std::string& type) {
  return [=](TestServer::Client& c) { return c.post_raw(path, text, type); };
}

// `name` and `type` are only what the client claims about `data`; several cases make them disagree
// with the bytes. The part is called "file" unless a case picks another, as "no part named file"
// does with "audio".
Send upload(const std::string& path, const std::string& data, const std::string& name,
            const std::string& type, const std::string& part = "file") {
  return [=](TestServer::Client& c) {
    httplib::MultipartFormDataItems items = {{part, data, name, type}};
    return c.raw().Post(path, items);
  };
}

// The path goes to the client as written, so a case can carry dot segments or an encoded slash.
Send get(const std::string& path) {
  return [path](TestServer::Client& c) { return c.get(path); };
}

// Brackets balance, so nested(2) is "[[]]": well-formed JSON, which leaves the depth as the reason
// for a refusal.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A WAV header followed by `size` bytes of silence.
std::string wav_of_size(size_t size) {
  // The first 44 bytes come from a real recording, so the sizes written in them are still those of
  // tone.wav and not `size`. With 1024 * 1024 the result has 1,048,620 bytes, 44 more than a
  // mebibyte.
  return fixture("tone.wav").substr(0, 44) + std::string(size, '\0');
}

// Two good uploads come first, then each bad request runs against the same server. Anything a
// refusal left behind therefore shows up in the checks after it or in the file count at the end.
TEST(BadInput, EveryRefusalAnswersAnErrorAndTheServerKeepsServing) {
  // A limit of 1 MB lets the oversized case get by with a body of about one megabyte.
  TestServer server({.single_user = true, .data_dir = {}, .env = {{"QUILLET_MAX_UPLOAD_MB", "1"}}});
  auto c = server.client();
  // These two files are valid, and the cases misuse their URLs: the photo as a recording, the
  // recording as a photo, and the photo five times over. They are also the two files expected at
  // the end.
  const std::string recording = upload_recording(*c);
  const std::string photo = upload_photo(*c);
  const std::string kStories = "/api/admin/stories";
  struct Case {
    const char* name;
    // Run only in the loop below, with the client shared by all cases.
    Send send;
    int status;
  };
  // The rows go from story bodies to unknown ids, uploads and upload paths. A field of the wrong
  // kind answers 400, an unknown id or file 404, content of the wrong type 415 and too large a
  // body 413.
  const Case cases[] = {
      {"malformed json", post_text(kStories, "{\"status\": ", "application/json"), 400},
      {"too deeply nested json", post_text(kStories, nested(200), "application/json"), 400},
      {"body is an array", post_story(json::array()), 400},
      {"status missing", post_story(json{{"storyName", "x"}}), 400},
      {"unknown status", post_story_with("/status", "archived"), 400},
      {"title is a number", post_story_with("/storyName", 42), 400},
      {"summary is an object", post_story_with("/summary", json::object()), 400},
      {"chapters not a list", post_story_with("/chapters", "chapter1"), 400},
      {"chapter not an object", post_story_with("/chapters/0", 7), 400},
      {"chapter without key", post_story_with("/chapters/0", json{{"label", "x"}}), 400},
      {"required not a boolean", post_story_with("/chapters/0/required", "yes"), 400},
      {"recordings a list", post_story_with("/recordings", json::array()), 400},
      {"recording entry a number", post_story_with("/recordings/chapter1", 5), 400},
      {"includeAudio text",
       post_story_with("/recordings/chapter1", json{{"url", nullptr}, {"includeAudio", "no"}}),
       400},
      {"foreign recording url",
       post_story_with("/recordings/chapter1", json{{"url", "http://evil/x.webm"}}), 400},
      {"traversing recording url",
       post_story_with("/recordings/chapter1", json{{"url", "/uploads/../quillet.db"}}), 400},
      {"missing upload",
       post_story_with("/recordings/chapter1",
                       json{{"url", "/uploads/AAAAAAAAAAAAAAAAAAAAAA.webm"}}),
       400},
      {"photo as recording", post_story_with("/recordings/chapter1", json{{"url", photo}}), 400},
      {"recording as photo",
       post_story_with("/recordings/chapter1", json{{"url", nullptr}, {"photos", {recording}}}),
       400},
      {"five photos",
       post_story_with("/recordings/chapter1",
                       json{{"photos", {photo, photo, photo, photo, photo}}}),
       400},
      {"photo not text",
       post_story_with("/recordings/chapter1", json{{"photos", json::array({1})}}), 400},
      {"label not text", post_story_with("/recordingLabels", json{{"howItStarted", 3}}), 400},
      {"put unknown story",
       [](TestServer::Client& c) {
         // The body is a valid draft, so the 404 can only come from the id.
         return c.put("/api/admin/stories/nosuchstory", story_body("draft"));
       },
       404},
      {"delete unknown story",
       [](TestServer::Client& c) { return c.del("/api/admin/stories/nope"); }, 404},
      {"html as photo",
       upload("/api/admin/upload-photo", "<html><script>alert(1)</script></html>", "cat.png",
              "image/png"),
       415},
      {"svg as photo",
       upload("/api/admin/upload-photo",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>", "a.svg",
              "image/svg+xml"),
       415},
      {"script as recording",
       upload("/api/admin/upload", "#!/bin/sh\nrm -rf /\n", "recording.webm", "audio/webm"), 415},
      {"photo as recording",
       upload("/api/admin/upload", fixture("photo.png"), "recording.webm", "audio/webm"), 415},
      {"empty file", upload("/api/admin/upload", "", "recording.wav", "audio/wav"), 400},
      {"no part named file",
       upload("/api/admin/upload", fixture("tone.wav"), "recording.wav", "audio/wav", "audio"),
       400},
      {"not multipart", post_text("/api/admin/upload", fixture("tone.wav"), "audio/wav"), 415},
      {"larger than the limit",
       upload("/api/admin/upload", wav_of_size(1024 * 1024), "recording.wav", "audio/wav"), 413},
      {"upload name outside the server's form", get("/uploads/..%2Fquillet.db"), 404},
      {"upload path with dot segments", get("/uploads/../quillet.db"), 404},
      {"unknown upload", get("/uploads/AAAAAAAAAAAAAAAAAAAAAA.webm"), 404},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = k.send(*c);
    // A missing answer ends the whole test, since `r` is dereferenced next and later cases need a
    // live server.
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, k.status) << r->body;
    const json answer = body_json(r);
    EXPECT_TRUE(answer.is_object() && answer.contains("error")) << r->body;
    // A second request after each refusal shows that the server still answers and, because no case
    // may store anything, that the list is still empty.
    auto alive = c->get("/api/admin/stories");
    ASSERT_TRUE(alive);
    ASSERT_EQ(alive->status, 200);
    EXPECT_EQ(body_json(alive).size(), 0u) << "a refused story was stored";
  }
  // Counts the entries directly inside the uploads directory, whatever their names, so a leftover
  // temporary file there would count as well.
  const auto uploads =
      std::distance(std::filesystem::directory_iterator(server.data_dir() / "uploads"),
                    std::filesystem::directory_iterator());
  EXPECT_EQ(uploads, 2) << "a refused upload left a file behind";
}

}  // namespace
}  // namespace quillet::test
