// Server configuration, read once from the environment at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "objects/s3_settings.h"
#include "transport/limits.h"

namespace quillet {

struct Config {
  bool single_user = false;            // SINGLE_USER_MODE == "true"
  std::string host = "127.0.0.1";      // HOST
  int port = 3000;                     // PORT
  std::filesystem::path data_dir;      // DATA_DIR
  std::filesystem::path public_dir;    // PUBLIC_DIR
  std::filesystem::path node_modules_dir;  // NODE_MODULES_DIR (accepted, unused)
  std::filesystem::path whisper_bin;   // WHISPER_BIN
  std::filesystem::path whisper_model; // WHISPER_MODEL
  std::filesystem::path ffmpeg_bin;    // FFMPEG_BIN

  std::vector<std::string> admins;     // QUILLET_ADMINS (multi-user mode)
  std::uint64_t max_upload_bytes = 512ull * 1024 * 1024;  // QUILLET_MAX_UPLOAD_MB
  std::uint64_t max_restore_bytes = 16384ull * 1024 * 1024;  // QUILLET_MAX_RESTORE_MB
  std::string gemini_api_key;          // QUILLET_GEMINI_API_KEY (never logged)
  std::string gemini_url = "https://generativelanguage.googleapis.com";  // QUILLET_GEMINI_URL
  std::string gemini_model = "gemini-2.0-flash";  // QUILLET_GEMINI_MODEL
  std::string hosted_url;              // QUILLET_HOSTED_URL
  std::string public_host;             // QUILLET_PUBLIC_HOST: extra Host accepted in multi-user mode
  int transcribe_workers = 1;          // QUILLET_TRANSCRIBE_WORKERS
  int http_threads = 16;               // QUILLET_HTTP_THREADS
  std::string speech_models_url =      // QUILLET_SPEECH_MODELS_URL: where models are downloaded
      "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
  std::filesystem::path speech_model_list;  // QUILLET_SPEECH_MODEL_LIST: another published list
  std::string public_url;              // QUILLET_PUBLIC_URL: the hosted edition's public address
  TransportLimits transport;           // QUILLET_HTTP_* (deadlines, rates, connections)
  S3Settings s3;                       // QUILLET_S3_*: media in an S3 store instead of DATA_DIR
  // QUILLET_DATABASE_URL: a PostgreSQL URL shared by several instances (never logged); empty for
  // the embedded SQLite database in DATA_DIR.
  std::string database_url;
  // QUILLET_MEDIA_DIR: a folder shared by every instance for uploads and takes; with it DATA_DIR is
  // this instance's own scratch. Empty: both live in DATA_DIR.
  std::filesystem::path media_dir;
  // QUILLET_JOB_LEASE_SECONDS: how long a shared job stays with an instance that stopped renewing
  // it (because it died) before another instance takes it over.
  int job_lease_seconds = 30;

  // True when several instances share the work (the database is PostgreSQL).
  bool shared() const { return !database_url.empty(); }

  // Reads every setting from the environment; throws std::runtime_error naming a bad value.
  static Config from_env();
};

}  // namespace quillet
