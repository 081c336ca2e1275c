// Transcription jobs as rows of a database shared by several instances: claimed one at a time by
// a worker of any instance, held under a lease that a keeper thread renews (with the percentage)
// while the job runs, taken over elsewhere when the lease runs out.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "http/http.h"
#include "jobs/transcription_queue.h"
#include "store/pg/pg_jobs.h"
#include "store/pg/pg_per_thread.h"
#include "support/support.h"

namespace quillet {
namespace {

using json = nlohmann::json;

constexpr const char* kKind = "transcription";
constexpr auto kKeepFinished = std::chrono::hours(1);  // then a poll answers "unknown or expired"
constexpr auto kPruneEvery = std::chrono::minutes(10);

struct Held {
  std::shared_ptr<TranscriptionTask> task;
  int percent = 0;
};

// The job's status from its row.
JobStatus from_row(const pg::JobStatus& row) {
  JobStatus status;
  status.done = row.state == "done" || row.state == "failed";
  status.percent = status.done ? 100 : row.percent;
  if (row.state == "failed") status.error = row.error.value_or("The job stopped on every server that tried it. Please try again.");
  if (row.state == "done" && row.result) {
    const json result = json::parse(*row.result, nullptr, false);
    if (result.is_object() && result.value("transcript", json()).is_string())
      status.transcript = result["transcript"].get<std::string>();
  }
  return status;
}

class SharedQueue final : public TranscriptionQueue {
 public:
  SharedQueue(std::string url, std::string instance, std::chrono::milliseconds lease,
              size_t max_queued)
      : url_(std::move(url)), instance_(std::move(instance)), lease_(lease),
        max_queued_(max_queued), keeper_([this] { keep_leases(); }) {}

  ~SharedQueue() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    keeper_.join();
  }

  // The job names its upload by address: the instance that runs it opens it there.
  std::string add(NewTranscription job) override {
    pg::Connection& conn = pg::thread_connection(url_);
    if (pg::queued_jobs(conn, kKind) >= static_cast<std::int64_t>(max_queued_))
      throw TooManyRequests("Too many transcriptions are waiting. Please try again in a minute.", 60);
    const std::string id = random_id();
    pg::enqueue_job(conn, {id, kKind, job.owner, json{{"url", job.url}}.dump()});
    cv_.notify_one();  // a worker of this instance may start it at once
    return id;
  }

  std::shared_ptr<TranscriptionTask> next(std::chrono::milliseconds wait) override {
    if (auto task = claim()) return task;
    std::unique_lock lock(mu_);
    const auto woken = wakes_;
    cv_.wait_for(lock, wait, [&] { return stopping_ || wakes_ != woken; });
    if (stopping_ || wakes_ != woken) return nullptr;
    lock.unlock();
    return claim();
  }

  void progress(TranscriptionTask& task, int percent) override {
    std::lock_guard lock(mu_);
    if (const auto it = held_.find(task.id); it != held_.end())
      it->second.percent = std::max(it->second.percent, percent);
  }

  void finish(TranscriptionTask& task, const JobStatus& outcome) override {
    {
      std::lock_guard lock(mu_);
      held_.erase(task.id);
    }
    try {
      pg::Connection& conn = pg::thread_connection(url_);
      const bool kept =
          outcome.error.empty()
              ? pg::finish_job(conn, task.id, instance_, json{{"transcript", outcome.transcript}}.dump())
              : pg::fail_job(conn, task.id, instance_, outcome.error);
      if (!kept) std::cerr << "transcription " << task.id << ": taken over elsewhere; outcome dropped\n";
    } catch (const std::exception& e) {
      // The lease runs out and another instance runs the job again.
      std::cerr << "transcription " << task.id << ": outcome not recorded: " << e.what() << '\n';
    }
  }

  std::optional<JobStatus> status(const std::string& id) override {
    const auto row = pg::job_status(pg::thread_connection(url_), id);
    if (!row) return std::nullopt;
    return from_row(*row);
  }

  void wake_all() override {
    {
      std::lock_guard lock(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }

 private:
  // Claims a waiting job (or one whose lease ran out) for this instance; null when none, or when
  // the database cannot be reached (logged once until it can again).
  std::shared_ptr<TranscriptionTask> claim() {
    std::optional<pg::ClaimedJob> job;
    try {
      job = pg::claim_job(pg::thread_connection(url_), kKind, instance_, lease_);
      unreachable_ = false;
    } catch (const std::exception& e) {
      if (!unreachable_.exchange(true)) std::cerr << "transcriptions: cannot claim jobs: " << e.what() << '\n';
      return nullptr;
    }
    if (!job) return nullptr;
    auto task = std::make_shared<TranscriptionTask>();
    task->id = job->id;
    const json input = json::parse(job->input, nullptr, false);
    if (input.is_object() && input.value("url", json()).is_string())
      task->url = input["url"].get<std::string>();
    if (job->attempt > 1) std::cout << "transcription " << job->id << ": taken over (attempt " << job->attempt << ")" << std::endl;
    std::lock_guard lock(mu_);
    held_[task->id] = Held{task, 0};
    return task;
  }

  // Renews the lease of every job this instance runs, a few times per lease; a job that another
  // instance took over is marked lost. Prunes old finished jobs now and then.
  void keep_leases() {
    const auto period = std::max<std::chrono::milliseconds>(lease_ / 4, std::chrono::milliseconds(100));
    auto next_prune = std::chrono::steady_clock::now();
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, period, [this] { return stopping_; })) {
      std::vector<Held> held;
      for (const auto& [id, h] : held_) held.push_back(h);
      lock.unlock();
      renew(held);
      if (std::chrono::steady_clock::now() >= next_prune) {
        prune();
        next_prune = std::chrono::steady_clock::now() + kPruneEvery;
      }
      lock.lock();
    }
  }

  void renew(const std::vector<Held>& held) {
    for (const Held& h : held) {
      try {
        if (!pg::report_job_progress(pg::thread_connection(url_), h.task->id, instance_,
                                     std::min(h.percent, 99), lease_))
          h.task->lost = true;
      } catch (const std::exception& e) {
        std::cerr << "transcription " << h.task->id << ": lease not renewed: " << e.what() << '\n';
      }
    }
  }

  void prune() {
    try {
      pg::prune_jobs(pg::thread_connection(url_), kKeepFinished);
    } catch (const std::exception& e) {
      std::cerr << "transcriptions: old jobs not pruned: " << e.what() << '\n';
    }
  }

  std::string url_;
  std::string instance_;
  std::chrono::milliseconds lease_;
  size_t max_queued_;
  std::atomic<bool> unreachable_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::uint64_t wakes_ = 0;
  std::unordered_map<std::string, Held> held_;  // jobs this instance runs
  std::thread keeper_;
};

}  // namespace

std::unique_ptr<TranscriptionQueue> make_shared_queue(const std::string& database_url,
                                                      const std::string& instance,
                                                      std::chrono::milliseconds lease,
                                                      size_t max_queued) {
  return std::make_unique<SharedQueue>(database_url, instance, lease, max_queued);
}

}  // namespace quillet
