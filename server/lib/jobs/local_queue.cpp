// Transcription jobs kept in this process.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "http/http.h"
#include "jobs/job_records.h"
#include "jobs/transcription_queue.h"
#include "support/support.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// One job, shared by records_ for status polls and by waiting_ or running_ until it ends. The
// queue's mutex guards status and times.
struct Record {
  std::shared_ptr<TranscriptionTask> task;
  JobStatus status;
  JobRecordTimes times;
};

class LocalQueue final : public TranscriptionQueue {
 public:
  explicit LocalQueue(size_t max_queued) : max_queued_(max_queued) {}

  std::string add(NewTranscription job) override {
    auto record = std::make_shared<Record>();
    record->task = std::make_shared<TranscriptionTask>();
    record->task->id = random_id();
    record->task->url = std::move(job.url);
    record->task->recording = std::move(job.recording);
    record->task->keep = std::move(job.keep);
    {
      std::lock_guard lock(mu_);
      // The waiting limit is tested first, so a job refused by it never gets a record.
      if (waiting_.size() >= max_queued_ || !records_.add(record->task->id, record, Clock::now()))
        throw TooManyRequests("Too many transcriptions are waiting. Please try again in a minute.",
                              60);
      waiting_.push_back(record);
    }
    cv_.notify_one();
    return record->task->id;
  }

  std::shared_ptr<TranscriptionTask> next(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    // Only a wake_all during this wait counts. It makes next return null even if jobs are waiting,
    // and they stay queued.
    const auto woken = wakes_;
    cv_.wait_for(lock, wait, [&] { return !waiting_.empty() || wakes_ != woken; });
    if (waiting_.empty() || wakes_ != woken) return nullptr;
    auto record = waiting_.front();
    waiting_.pop_front();
    // The task's address is the key; it stays valid because the record owns the task.
    running_[record->task.get()] = record;
    return record->task;
  }

  void progress(TranscriptionTask& task, int percent) override {
    std::lock_guard lock(mu_);
    // The percentage never falls: 35 reported after 40 leaves 40. A task that is not running is
    // ignored.
    if (const auto it = running_.find(&task); it != running_.end())
      it->second->status.percent = std::max(it->second->status.percent, percent);
  }

  void finish(TranscriptionTask& task, const JobStatus& outcome) override {
    std::lock_guard lock(mu_);
    const auto it = running_.find(&task);
    // A second finish for the same task does nothing, so the first outcome stands.
    if (it == running_.end()) return;
    it->second->status = outcome;
    it->second->times.done = true;
    it->second->times.finished = Clock::now();
    // From here records_ keeps the outcome for polls until it expires.
    running_.erase(it);
  }

  std::optional<JobStatus> status(const std::string& id) override {
    std::lock_guard lock(mu_);
    // Asking also refreshes the record's times, which decide when it may be dropped.
    const auto record = records_.ask(id, Clock::now());
    if (!record) return std::nullopt;
    return record->status;
  }

  void wake_all() override {
    {
      std::lock_guard lock(mu_);
      // Raised under the lock so a worker about to sleep cannot miss it.
      ++wakes_;
    }
    cv_.notify_all();
  }

 private:
  size_t max_queued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t wakes_ = 0;  // raised by wake_all
  std::deque<std::shared_ptr<Record>> waiting_;
  std::unordered_map<const TranscriptionTask*, std::shared_ptr<Record>> running_;
  JobRecords<Record> records_;
};

}  // namespace

std::unique_ptr<TranscriptionQueue> make_local_queue(size_t max_queued) {
  return std::make_unique<LocalQueue>(max_queued);
}

}  // namespace quillet
