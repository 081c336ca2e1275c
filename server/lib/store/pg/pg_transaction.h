// Transactions on PostgreSQL: SERIALIZABLE by default (every writer behaves as if it ran alone,
// as SQLite's single writer does), rolled back unless committed, rerun on serialization failures
// and deadlocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

enum class Isolation { serializable, read_committed };

// BEGIN on construction; ROLLBACK on destruction unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Connection& conn, Isolation isolation = Isolation::serializable);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Throws PgError when the commit fails (a serialization failure can surface here).
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

// Commits tried by this process so far, whether they succeeded or not (an instance's answers
// that may hold older data are then made again, before the change notices come back).
std::uint64_t local_commits();

// How many times a transaction runs before its serialization failure is thrown to the caller.
inline constexpr int kMaxAttempts = 12;

// The pause before attempt `attempt` (1-based): doubling from 2 ms, at most 200 ms.
std::chrono::milliseconds retry_pause(int attempt);

// Runs `work(conn)` in a SERIALIZABLE transaction and commits it; reruns the whole of it after a
// serialization failure or deadlock (so `work` must do nothing outside the database that a
// second run would repeat). Any other failure, or the last retryable one, is thrown.
template <class Work>
auto serializable(Connection& conn, Work&& work) {
  for (int attempt = 1;; ++attempt) {
    try {
      Transaction tx(conn);
      if constexpr (std::is_void_v<decltype(work(conn))>) {
        work(conn);
        tx.commit();
        return;
      } else {
        auto result = work(conn);
        tx.commit();
        return result;
      }
    } catch (const PgError& e) {
      if (!e.retryable() || attempt >= kMaxAttempts) throw;
    }
    std::this_thread::sleep_for(retry_pause(attempt));
  }
}

}  // namespace quillet::pg
