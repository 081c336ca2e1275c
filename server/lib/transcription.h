// Speech-to-text jobs: ffmpeg to 16 kHz mono WAV, then whisper-cli, in a small bounded pool.
#pragma once

#include <memory>

#include "handler.h"

namespace quillet {

class TranscriptionPool {
 public:
  virtual ~TranscriptionPool() = default;
};
std::unique_ptr<TranscriptionPool> make_transcription_pool(const Config& config);

void post_transcribe_start(App& app, const Request& req, Response& res);
void get_transcribe_status(App& app, const Request& req, Response& res);

}  // namespace quillet
