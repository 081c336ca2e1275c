/*
 * Moves rows of the jobs table from queued through running to done or failed. claim_job stamps a
 * worker's name and a lease end on a row; report_job_progress, finish_job and fail_job then match
 * id, claimed_by and state = 'running' together, so a worker that has lost the job changes no row
 * and gets false. Leases are set and compared with the database's now(), so the clocks of the
 * instances need not agree.
 */
#include "store/pg/pg_jobs.h"

#include <algorithm>

namespace quillet::pg {
namespace {

// Raises a lease of zero or less to 1 ms, so lease_until lies after the now() of the statement
// that sets it.
std::int64_t ms(std::chrono::milliseconds d) { return std::max<std::int64_t>(d.count(), 1); }

// Fails jobs that kClaim passes over because their attempts are used up; without it they would
// stay 'running' for good. Clearing claimed_by also makes a late report from the last worker match
// nothing.
constexpr const char* kGiveUp =
    "UPDATE jobs SET state = 'failed', finished_at = now(), updated_at = now(), claimed_by = NULL,"
    " error = 'The job stopped on every server that tried it. Please try again.'"
    " WHERE kind = $1 AND state = 'running' AND lease_until < now() AND attempts >= $2";

// The attempt is counted at the claim, so a worker that dies without a word has still used one.
// With a limit of 3, the claims leave attempts at 1, 2 and 3; once the third lease runs out,
// attempts < 3 is false and the row is left to kGiveUp. SKIP LOCKED lets a second claimer take the
// next row instead of waiting for the one being claimed.
constexpr const char* kClaim =
    "UPDATE jobs SET state = 'running', claimed_by = $2, attempts = attempts + 1,"
    " lease_until = now() + $3::bigint * interval '1 millisecond', updated_at = now()"
    " WHERE id = (SELECT id FROM jobs WHERE kind = $1 AND (state = 'queued'"
    "   OR (state = 'running' AND lease_until < now() AND attempts < $4))"
    "   ORDER BY created_at, id LIMIT 1 FOR UPDATE SKIP LOCKED)"
    " RETURNING id, owner_name, input, attempts";

bool changed(const Result& res) { return res.affected() > 0; }

}  // namespace

void enqueue_job(Connection& conn, const NewJob& job) {
  conn.prepared("INSERT INTO jobs (id, kind, owner_name, input, state) VALUES ($1, $2, $3, $4, 'queued')",
                {job.id, job.kind, job.owner_name, job.input});
}

std::optional<ClaimedJob> claim_job(Connection& conn, const std::string& kind,
                                    const std::string& worker, std::chrono::milliseconds lease) {
  // Both statements get the same limit, so a row with an expired lease fits one of them and not
  // the other.
  conn.prepared(kGiveUp, {kind, kMaxJobAttempts});
  const Result res = conn.prepared(kClaim, {kind, worker, ms(lease), kMaxJobAttempts});
  if (res.rows() == 0) return std::nullopt;
  return ClaimedJob{res.text(0, 0), res.text(0, 1), res.text(0, 2),
                    static_cast<int>(res.int64(0, 3))};
}

// The lease end is not tested here: a worker that reports late keeps the job and renews it,
// provided no claim_job call has taken or failed it meanwhile.
bool report_job_progress(Connection& conn, const std::string& id, const std::string& worker,
                         int percent, std::chrono::milliseconds lease) {
  return changed(conn.prepared(
      "UPDATE jobs SET percent = $3, lease_until = now() + $4::bigint * interval '1 millisecond',"
      " updated_at = now() WHERE id = $1 AND claimed_by = $2 AND state = 'running'",
      {id, worker, std::clamp(percent, 0, 100), ms(lease)}));
}

bool finish_job(Connection& conn, const std::string& id, const std::string& worker,
                const std::string& result) {
  return changed(conn.prepared(
      "UPDATE jobs SET state = 'done', percent = 100, result = $3, claimed_by = NULL,"
      " finished_at = now(), updated_at = now()"
      " WHERE id = $1 AND claimed_by = $2 AND state = 'running'",
      {id, worker, result}));
}

// This failure is final whatever the attempt number, since kClaim takes only queued and running
// rows.
bool fail_job(Connection& conn, const std::string& id, const std::string& worker,
              const std::string& error) {
  return changed(conn.prepared(
      "UPDATE jobs SET state = 'failed', error = $3, claimed_by = NULL, finished_at = now(),"
      " updated_at = now() WHERE id = $1 AND claimed_by = $2 AND state = 'running'",
      {id, worker, error}));
}

std::optional<JobStatus> job_status(Connection& conn, const std::string& id) {
  const Result res = conn.prepared(
      "SELECT state, percent, result, error, owner_name FROM jobs WHERE id = $1", {id});
  if (res.rows() == 0) return std::nullopt;
  return JobStatus{res.text(0, 0), static_cast<int>(res.int64(0, 1)), res.nullable_text(0, 2),
                   res.nullable_text(0, 3), res.text(0, 4)};
}

// Running jobs with an expired lease are not counted, although claim_job may hand them out too.
std::int64_t queued_jobs(Connection& conn, const std::string& kind) {
  return conn.prepared("SELECT count(*) FROM jobs WHERE kind = $1 AND state = 'queued'", {kind})
      .int64(0, 0);
}

// A job without finished_at is kept, because comparing NULL is not true in SQL.
std::int64_t prune_jobs(Connection& conn, std::chrono::seconds age) {
  return conn.prepared("DELETE FROM jobs WHERE finished_at < now() - $1::bigint * interval '1 second'",
                       {static_cast<std::int64_t>(age.count())})
      .affected();
}

}  // namespace quillet::pg
