// The records of background jobs that pages poll for their status, kept in bounded number: a
// finished job is forgotten ten minutes after its final status was read, or once nobody has asked
// for it for an hour; when the records are full, finished jobs nobody is asking for make room.
// A job that is still queued or running, or whose page asked for it within the last minute, is
// never dropped.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

namespace quillet {

struct JobRecordTimes {
  using Clock = std::chrono::steady_clock;
  bool done = false;           // the job has ended
  bool read = false;           // its final status has been answered once
  Clock::time_point finished;  // when it ended
  Clock::time_point asked;     // the last time its status was asked for
};

// `Job` has a member `JobRecordTimes times`; the caller holds a lock around every call.
template <typename Job>
class JobRecords {
 public:
  using Clock = JobRecordTimes::Clock;
  struct Limits {
    size_t max_records = 1000;
    Clock::duration keep_after_read = std::chrono::minutes(10);
    Clock::duration keep_unasked = std::chrono::hours(1);
    Clock::duration polling = std::chrono::minutes(1);  // asked this recently: still polled
  };

  JobRecords() = default;
  explicit JobRecords(Limits limits) : limits_(limits) {}

  // Adds a new job's record, dropping expired ones and, when full, the finished job nobody has
  // asked for the longest. False (nothing added) when every record belongs to a live job.
  bool add(const std::string& id, std::shared_ptr<Job> job, Clock::time_point now) {
    expire(now);
    if (records_.size() >= limits_.max_records && !drop_idle(now)) return false;
    job->times.asked = now;
    records_[id] = std::move(job);
    return true;
  }

  // The job's record, or null; counts as asking for it, and as reading it once it is done.
  std::shared_ptr<Job> ask(const std::string& id, Clock::time_point now) {
    const auto it = records_.find(id);
    if (it == records_.end()) return nullptr;
    JobRecordTimes& t = it->second->times;
    t.asked = now;
    if (t.done) t.read = true;
    return it->second;
  }

  // Drops the finished jobs whose time is up.
  void expire(Clock::time_point now) {
    std::erase_if(records_, [&](const auto& kv) { return expired(kv.second->times, now); });
  }

  size_t size() const { return records_.size(); }
  bool has(const std::string& id) const { return records_.count(id) > 0; }

 private:
  bool expired(const JobRecordTimes& t, Clock::time_point now) const {
    if (!t.done) return false;
    const auto last = std::max(t.finished, t.asked);
    return now - last > (t.read ? limits_.keep_after_read : limits_.keep_unasked);
  }

  // Drops the finished job that was last active longest ago and is not being polled.
  bool drop_idle(Clock::time_point now) {
    auto victim = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      const JobRecordTimes& t = it->second->times;
      if (!t.done || now - t.asked < limits_.polling) continue;
      if (victim == records_.end() || last_active(t) < last_active(victim->second->times))
        victim = it;
    }
    if (victim == records_.end()) return false;
    records_.erase(victim);
    return true;
  }

  static Clock::time_point last_active(const JobRecordTimes& t) {
    return std::max(t.finished, t.asked);
  }

  Limits limits_;
  std::unordered_map<std::string, std::shared_ptr<Job>> records_;
};

}  // namespace quillet
