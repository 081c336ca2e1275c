/*
 * Keeps one row per key in login_failures and does the counting inside a single statement, so
 * failures arriving together cannot overwrite each other's count. Times come from
 * clock_timestamp(), which moves on even within a transaction.
 */
#include "store/pg/pg_throttle.h"

namespace quillet::pg {

// The CASE reads last_at as it was before this update. With forget_after at 900 s and a count of
// 4, a failure 60 s after the last gives 5, and one 1000 s after it gives 1.
int record_login_failure(Connection& conn, const std::string& key,
                         std::chrono::seconds forget_after) {
  return static_cast<int>(
      conn.prepared(
              "INSERT INTO login_failures AS f (key, failures, last_at) VALUES ($1, 1, clock_timestamp())"
              " ON CONFLICT (key) DO UPDATE SET last_at = clock_timestamp(), failures ="
              " CASE WHEN f.last_at < clock_timestamp() - $2::bigint * interval '1 second' THEN 1"
              " ELSE f.failures + 1 END RETURNING failures",
              {key, static_cast<std::int64_t>(forget_after.count())})
          .int64(0, 0));
}

FailureCount login_failures(Connection& conn, const std::string& key) {
  const Result res = conn.prepared(
      "SELECT failures, (extract(epoch FROM clock_timestamp() - last_at) * 1000)::bigint"
      " FROM login_failures WHERE key = $1",
      {key});
  // An unknown key also gets a since_last of zero, so failures must be looked at first.
  if (res.rows() == 0) return {};
  return {static_cast<int>(res.int64(0, 0)), std::chrono::milliseconds(res.int64(0, 1))};
}

void forget_login_failures(Connection& conn, const std::string& key) {
  conn.prepared("DELETE FROM login_failures WHERE key = $1", {key});
}

std::int64_t prune_login_failures(Connection& conn, std::chrono::seconds age) {
  return conn
      .prepared("DELETE FROM login_failures WHERE last_at < clock_timestamp() - $1::bigint * interval '1 second'",
                {static_cast<std::int64_t>(age.count())})
      .affected();
}

}  // namespace quillet::pg
