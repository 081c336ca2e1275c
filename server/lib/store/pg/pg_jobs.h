// Background jobs as rows any instance can serve: queued by one instance, claimed by a worker of
// any instance with FOR UPDATE SKIP LOCKED (each job by one worker at a time) and held by a lease
// that the worker renews as it reports progress. A job whose worker died (its lease ran out) is
// claimed again elsewhere; after kMaxJobAttempts claims it fails for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

inline constexpr int kMaxJobAttempts = 3;

struct NewJob {
  std::string id;          // random, from the caller
  std::string kind;        // "transcription", ...
  std::string owner_name;  // who may ask for it
  std::string input;       // what the worker needs (JSON text)
};

struct ClaimedJob {
  std::string id;
  std::string owner_name;
  std::string input;
  int attempt = 1;  // 1 for the first claim, 2 after a takeover, ...
};

struct JobStatus {
  std::string state;  // "queued", "running", "done" or "failed"
  int percent = 0;
  std::optional<std::string> result;  // JSON text, once done
  std::optional<std::string> error;   // once failed
  std::string owner_name;
};

// Queues a job. Throws PgError (23505 when the id is taken).
void enqueue_job(Connection& conn, const NewJob& job);
// Claims the oldest job of `kind` that is queued, or whose worker's lease ran out, for `worker`
// (an instance and thread name) until now + `lease`; nothing when none waits. Jobs whose lease ran
// out after their last allowed attempt are failed first.
std::optional<ClaimedJob> claim_job(Connection& conn, const std::string& kind,
                                    const std::string& worker, std::chrono::milliseconds lease);
// Records progress (0-100) and renews the lease; false when `worker` no longer holds the job
// (another took it over, or it ended): then the worker stops.
bool report_job_progress(Connection& conn, const std::string& id, const std::string& worker,
                         int percent, std::chrono::milliseconds lease);
// Ends the job with its result, or with an error shown to the user; false when `worker` no
// longer holds it (its outcome is then not recorded).
bool finish_job(Connection& conn, const std::string& id, const std::string& worker,
                const std::string& result);
bool fail_job(Connection& conn, const std::string& id, const std::string& worker,
              const std::string& error);
// The job's status as any instance sees it, or nothing for an unknown id.
std::optional<JobStatus> job_status(Connection& conn, const std::string& id);
// How many jobs of `kind` wait to be claimed.
std::int64_t queued_jobs(Connection& conn, const std::string& kind);
// Removes the jobs that ended more than `age` ago; the number removed.
std::int64_t prune_jobs(Connection& conn, std::chrono::seconds age);

}  // namespace quillet::pg
