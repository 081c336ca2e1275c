// One leader among the instances for work that must run once (the upload sweep, session expiry,
// take recovery): whoever holds a session advisory lock on a connection of its own. The lock goes
// with the connection, so an instance that dies or loses the database hands the lead on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

class Leadership {
 public:
  // Tries for the lead at once and then every `period`; a leader checks as often that its
  // connection (and so its lock) still stands. The connection shows `name` as its
  // application_name (who leads, in pg_stat_activity).
  Leadership(std::string url, std::int64_t key,
             std::chrono::milliseconds period = std::chrono::seconds(1), std::string name = {});
  ~Leadership();  // closes the connection, which frees the lead
  Leadership(const Leadership&) = delete;
  Leadership& operator=(const Leadership&) = delete;

  // True while this instance leads, as of the last check (at most one period old).
  bool leading() const { return leading_; }
  // Checks now that the lock is still held (before work that must not run twice): true when
  // this instance leads.
  bool confirm();
  // The server process of the connection holding or seeking the lead, or 0.
  int backend_pid() const { return backend_pid_; }

 private:
  void run();
  // Takes the lead if it is free, or checks that it is still held; never throws.
  void check();

  std::string url_;
  std::string name_;
  std::int64_t key_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;  // guards conn_
  std::unique_ptr<Connection> conn_;
  std::atomic<bool> leading_{false};
  std::atomic<int> backend_pid_{0};
  std::atomic<bool> stop_{false};
  std::mutex wait_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace quillet::pg
