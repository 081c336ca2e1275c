// Downloads a published speech model into the user's data folder: one download at a time, in the
// background, resumable (the partial file stays until it is complete), checked against the
// published SHA-1 before it is put in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/config.h"

namespace quillet {

struct DownloadStatus {
  std::string model;            // the model being (or last) downloaded; "" before any
  std::string state = "idle";   // idle, downloading, verifying, done, paused, failed
  std::uint64_t received = 0;   // bytes on disk
  std::uint64_t total = 0;      // bytes expected; 0 while unknown
  std::string error;            // why it failed (state "failed")
};

class ModelDownloads {
 public:
  explicit ModelDownloads(const Config& config);
  ~ModelDownloads();  // stops a running download (its partial file stays for a resume)
  ModelDownloads(const ModelDownloads&) = delete;
  ModelDownloads& operator=(const ModelDownloads&) = delete;

  // Starts or resumes the download of the published model `name`. Throws BadRequest for a name
  // that is not offered and Conflict while another model is downloading.
  DownloadStatus start(const std::string& name);
  // Pauses a running download; the partial file is kept.
  DownloadStatus pause();
  DownloadStatus status() const;

 private:
  void run(std::string name, std::string sha1);
  void fetch(const std::string& name, const std::string& part);
  void finish(const std::string& name, const std::string& sha1, const std::string& part);
  void set_state(const std::string& state, const std::string& error = "");

  const Config config_;
  std::mutex start_mu_;  // one start at a time (it may wait for the last run to end)
  mutable std::mutex mu_;  // guards status_
  DownloadStatus status_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// The SHA-1 of a file as 40 lower-case hex digits; throws std::system_error when unreadable.
std::string file_sha1(const std::string& path);

}  // namespace quillet
