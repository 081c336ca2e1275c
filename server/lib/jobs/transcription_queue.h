// Where transcription jobs wait, which worker runs each, and what their pages are told: in this
// process (the desktop and a lone server), or in a database that several instances share, where
// any instance answers a job's status and a job whose instance died is run again elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillet {

struct JobStatus {
  int percent = 0;  // never goes down; 100 once done
  bool done = false;
  std::string error;       // set when the job failed
  std::string transcript;  // plain text when done without error; may be empty
};

// A job asked for: the upload's address, and the file this instance read it into (kept by
// `keep` until the job ends).
struct NewTranscription {
  std::string url;
  std::filesystem::path recording;
  std::shared_ptr<const void> keep;
  std::string owner;  // who asked
};

// One job as the worker that runs it sees it.
struct TranscriptionTask {
  std::string id;
  std::string url;
  std::filesystem::path recording;  // empty until this instance has opened `url`
  std::shared_ptr<const void> keep;  // holds `recording` (a copy of an object) while it runs
  // Set when this worker no longer holds the job (another instance took it over): stop at once;
  // the outcome would not be recorded.
  std::atomic<bool> lost{false};
};

class TranscriptionQueue {
 public:
  virtual ~TranscriptionQueue() = default;
  // Queues a job; answers its id. Throws TooManyRequests when too many wait, DbError when the
  // shared database cannot be reached.
  virtual std::string add(NewTranscription job) = 0;
  // The next job for a worker of this process, waiting at most `wait`; null when none came.
  virtual std::shared_ptr<TranscriptionTask> next(std::chrono::milliseconds wait) = 0;
  // Raises the job's percentage (0-99 while it runs).
  virtual void progress(TranscriptionTask& task, int percent) = 0;
  // Records how the job ended (`outcome.done` is true).
  virtual void finish(TranscriptionTask& task, const JobStatus& outcome) = 0;
  // The job's status, or nothing for an unknown or expired id. Reading a finished job counts.
  virtual std::optional<JobStatus> status(const std::string& id) = 0;
  // Ends every wait in next() (the pool is stopping).
  virtual void wake_all() = 0;
};

// Jobs in this process: at most `max_queued` waiting; finished records kept as job_records.h says.
std::unique_ptr<TranscriptionQueue> make_local_queue(size_t max_queued);

// Jobs as rows of the PostgreSQL database at `database_url`, claimed by this instance (named
// `instance`) under a lease of `lease` that it renews while the job runs.
std::unique_ptr<TranscriptionQueue> make_shared_queue(const std::string& database_url,
                                                      const std::string& instance,
                                                      std::chrono::milliseconds lease,
                                                      size_t max_queued);

}  // namespace quillet
