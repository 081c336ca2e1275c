// Story bodies as the editor sends them, and uploads of the small media fixtures.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_server.h"

namespace quillet::test {

// Bytes of a file in server/tests/data.
inline std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(QUILLET_TEST_DATA_DIR) / name);
}

// Uploads fixture `name` to `path` and answers the returned URL ("" after a failed upload, which
// also fails the test).
inline std::string upload_fixture(TestServer::Client& c, const std::string& path,
                                  const std::string& name, const std::string& type) {
  auto r = c.upload(path, fixture(name), name, type);
  EXPECT_TRUE(r && r->status / 100 == 2) << name << ": " << (r ? r->body : "no answer");
  if (!r || r->status / 100 != 2) return "";
  return body_json(r).value("url", "");
}

inline std::string upload_recording(TestServer::Client& c, const std::string& name = "tone.wav") {
  return upload_fixture(c, "/api/admin/upload", name, "audio/wav");
}

inline std::string upload_photo(TestServer::Client& c, const std::string& name = "photo.png") {
  return upload_fixture(c, "/api/admin/upload-photo", name, "image/png");
}

// A story with one required chapter holding `recording` (may be empty) and `photos`.
inline json story_body(const std::string& status, const std::string& recording = "",
                       const json& photos = json::array()) {
  json entry = recording.empty() && photos.empty()
                   ? json(nullptr)
                   : json{{"url", recording.empty() ? json(nullptr) : json(recording)},
                          {"transcript", "<p>It began in <b>Porto</b>.</p>"},
                          {"includeAudio", !recording.empty()},
                          {"includeTranscript", true},
                          {"photos", photos}};
  return json{{"status", status},
              {"userName", "Ana Lima"},
              {"storyName", "The Harbour"},
              {"place", "Porto"},
              {"category", "Family"},
              {"summary", "A summer\nby the sea."},
              {"startDate", "07/1998"},
              {"endDate", "ongoing"},
              {"chapters", json::array({{{"key", "chapter1"},
                                         {"label", "How it started"},
                                         {"required", true},
                                         {"place", "Porto"},
                                         {"startDate", "1998"},
                                         {"endDate", ""}}})},
              {"recordings", {{"chapter1", entry}}}};
}

}  // namespace quillet::test
