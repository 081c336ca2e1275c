// Helpers for tests of transcription jobs: upload a recording, wait for a job to end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_server.h"

namespace quillet::test {

// Uploads `file` as a recording and answers its URL ("" when the upload failed the test).
inline std::string upload_recording(TestServer::Client& c, const std::filesystem::path& file) {
  auto r = c.upload("/api/admin/upload", read_file(file), "recording.wav", "audio/wav");
  EXPECT_EQ(r->status / 100, 2) << r->body;
  return body_json(r).value("url", "");
}

// Starts a transcription of the uploaded `url` and polls it until done; fails the test when
// percent leaves 0..100 or goes down, and answers the final status.
inline json transcribe_to_end(TestServer::Client& c, const std::string& url) {
  auto start = c.post("/api/admin/transcribe/start", {{"url", url}});
  EXPECT_EQ(start->status, 200) << start->body;
  const std::string job = body_json(start).value("jobId", "");
  int last = 0;
  for (int i = 0; i < 2400 && !job.empty(); ++i) {
    auto r = c.get("/api/admin/transcribe/" + job + "/status");
    EXPECT_EQ(r->status, 200) << r->body;
    json st = body_json(r);
    const int percent = st.value("percent", 0);
    EXPECT_GE(percent, last) << "percent went down";
    EXPECT_LE(percent, 100);
    last = percent;
    if (st.value("done", false)) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job never finished";
  return {};
}

}  // namespace quillet::test
