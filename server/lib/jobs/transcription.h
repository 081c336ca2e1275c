// Speech-to-text jobs: ffmpeg to 16 kHz mono WAV, then whisper-cli, in a small bounded pool.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler.h"
#include "jobs/transcription_queue.h"
#include "jobs/whisper_output.h"

namespace quillet {

// Runs transcription jobs on a fixed number of worker threads, one child process chain per job.
// Alone, finished jobs stay readable for ten minutes after they were read, and while a page keeps
// asking for them (job_records.h); at most a thousand records are kept. Over a shared database,
// any instance's workers run the jobs and every instance answers their status for an hour.
class TranscriptionPool {
 public:
  // Opens an upload's address as a file for a job that another instance queued (the file, and
  // what keeps it until the job ends); throws what to tell the user when it cannot.
  using RecordingOpener = std::function<std::pair<std::filesystem::path, std::shared_ptr<const void>>(
      const std::string& url)>;

  TranscriptionPool(const Config& config, RecordingOpener opener);
  ~TranscriptionPool();  // stops the workers; running children are killed
  TranscriptionPool(const TranscriptionPool&) = delete;
  TranscriptionPool& operator=(const TranscriptionPool&) = delete;

  // Queues a job; answers its id. Throws TooManyRequests when the queue is full.
  std::string start(NewTranscription job);
  // The job's status, or nothing for an unknown or expired id. Reading a finished job counts.
  std::optional<JobStatus> status(const std::string& id);

  // Called on a worker thread with the timed words of each successful job that found any.
  using WordsSink = std::function<void(const std::filesystem::path& recording,
                                       const std::vector<TimedWord>& words)>;
  void on_words(WordsSink sink);


 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<TranscriptionPool> make_transcription_pool(
    const Config& config, TranscriptionPool::RecordingOpener opener);

// The percentage of a whisper-cli progress line ("...: progress =  45%"), or -1 for other lines.
int parse_whisper_progress(std::string_view line);

// The transcript in whisper-cli's text output (one segment per line) as plain text on one line,
// without non-speech tags such as "[BLANK_AUDIO]", "[Music]" or "(silence)".
std::string clean_whisper_text(std::string_view text);

// Threads for one whisper-cli: the cores left free by the machine's load (the one-minute load
// average), shared among the jobs that run at once, at least one and at most four. Threads that
// find no free core wait on each other at every step of the model, which makes the program slower
// than one thread alone (bench/whisper_threads.sh).
int whisper_threads(int cores, int jobs, double load);

void post_transcribe_start(App& app, const Request& req, Response& res);
void get_transcribe_status(App& app, const Request& req, Response& res);

}  // namespace quillet
