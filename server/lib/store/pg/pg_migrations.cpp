/*
 * Brings a database up to a list of schema steps, where a step's position gives its version:
 * steps[0] is version 1. apply_migrations reads the highest recorded version only after taking the
 * advisory lock, so an instance that had to wait sees what the one before it applied and runs just
 * the rest.
 */
#include "store/pg/pg_migrations.h"

#include "store/pg/pg_transaction.h"

namespace quillet::pg {
namespace {

// The advisory lock every instance of this server migrates under.
constexpr const char* kLockKey = "7166837333865332";

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "  version INTEGER PRIMARY KEY,"
    "  applied_at TIMESTAMPTZ NOT NULL DEFAULT now())";

// Holds the session advisory lock for its lifetime.
class MigrationLock {
 public:
  explicit MigrationLock(Connection& conn) : conn_(conn) {
    conn_.query("SELECT pg_advisory_lock($1::bigint)", {kLockKey});
  }
  ~MigrationLock() {
    if (PQstatus(conn_.handle()) != CONNECTION_OK) return;  // the lock went with the session
    // An exception must not leave a destructor, least of all while a failed step's error is
    // already on its way up.
    try {
      conn_.query("SELECT pg_advisory_unlock($1::bigint)", {kLockKey});
    } catch (const PgError&) {
    }
  }
  MigrationLock(const MigrationLock&) = delete;
  MigrationLock& operator=(const MigrationLock&) = delete;

 private:
  Connection& conn_;
};

}  // namespace

int schema_version(Connection& conn) {
  // to_regclass gives NULL for a missing table where a plain SELECT would fail.
  const Result exists = conn.query("SELECT to_regclass('schema_migrations') IS NOT NULL");
  if (exists.text(0, 0) != "t") return 0;
  return static_cast<int>(
      conn.query("SELECT COALESCE(max(version), 0) FROM schema_migrations").int64(0, 0));
}

void apply_migrations(Connection& conn, std::span<const char* const> steps) {
  MigrationLock lock(conn);
  conn.exec(kCreateTable);
  const int known = static_cast<int>(steps.size());
  const int applied = schema_version(conn);
  if (applied > known)
    throw PgError("the database holds schema version " + std::to_string(applied) +
                  ", newer than this server's " + std::to_string(known) +
                  ": run the newer server, or restore a dump made for this one");
  // With 2 applied and 4 known, this runs steps[2] and steps[3] and records versions 3 and 4. Step
  // and record share a transaction, so after a failure the next start resumes at the same step.
  for (int v = applied; v < known; ++v) {
    Transaction tx(conn);
    conn.exec(steps[static_cast<size_t>(v)]);
    conn.query("INSERT INTO schema_migrations (version) VALUES ($1)", {v + 1});
    tx.commit();
  }
}

}  // namespace quillet::pg
