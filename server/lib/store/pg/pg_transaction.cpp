#include "store/pg/pg_transaction.h"

#include <algorithm>
#include <atomic>
#include <random>

namespace quillet::pg {
namespace {

std::atomic<std::uint64_t> commits{0};

// Counts a commit however it ends.
struct CountCommit {
  ~CountCommit() { ++commits; }
};

}  // namespace

std::uint64_t local_commits() { return commits.load(); }

Transaction::Transaction(Connection& conn, Isolation isolation) : conn_(conn) {
  conn_.exec(isolation == Isolation::serializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                  : "BEGIN ISOLATION LEVEL READ COMMITTED");
}

Transaction::~Transaction() {
  if (done_ || PQstatus(conn_.handle()) != CONNECTION_OK) return;
  PQclear(PQexec(conn_.handle(), "ROLLBACK"));
}

void Transaction::commit() {
  done_ = true;  // a failed COMMIT ends the transaction too
  const CountCommit count;
  // COMMIT of a transaction that an earlier error aborted answers "ROLLBACK", not an error.
  if (conn_.exec("COMMIT").command() == "ROLLBACK")
    throw PgError("the transaction was rolled back after an earlier error", "25P02");
}

std::chrono::milliseconds retry_pause(int attempt) {
  thread_local std::minstd_rand jitter{std::random_device{}()};
  const int base = std::min(200, 2 << std::min(attempt, 7));
  return std::chrono::milliseconds(base / 2 + static_cast<int>(jitter() % (base / 2 + 1)));
}

}  // namespace quillet::pg
