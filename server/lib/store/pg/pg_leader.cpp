/*
 * Competes for a session advisory lock and publishes the outcome in leading_. The constructor runs
 * check() once and the thread repeats it every period; confirm() runs the same check on the
 * caller's thread, with mutex_ admitting one at a time. A PgError drops both lead and connection,
 * so the next check competes again on a new session.
 */
#include "store/pg/pg_leader.h"

#include <iostream>

namespace quillet::pg {

Leadership::Leadership(std::string url, std::int64_t key, std::chrono::milliseconds period,
                       std::string name)
    : url_(std::move(url)), name_(std::move(name)), key_(key), period_(period) {
  check();
  thread_ = std::thread([this] { run(); });
}

Leadership::~Leadership() {
  {
    // Setting stop_ under wait_mutex_ keeps it from falling between run()'s test and its sleep,
    // where the wake-up would be lost and the join would last up to a period.
    std::lock_guard lock(wait_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Leadership::run() {
  std::unique_lock lock(wait_mutex_);
  while (!wake_.wait_for(lock, period_, [this] { return stop_.load(); })) {
    lock.unlock();
    check();
    lock.lock();
  }
}

bool Leadership::confirm() {
  check();
  return leading_;
}

void Leadership::check() {
  std::lock_guard lock(mutex_);
  const bool was = leading_;
  try {
    if (!conn_) {
      conn_ = std::make_unique<Connection>(url_);
      if (!name_.empty())
        conn_->query("SELECT set_config('application_name', $1, false)", {name_.substr(0, 63)});
    }
    if (was) {
      // The lock stands as long as the session that took it; a session opened again has none.
      const int pid = conn_->backend_pid();
      if (PQstatus(conn_->handle()) != CONNECTION_OK || pid != backend_pid_)
        throw PgError("the session that held the lead is gone");
      conn_->exec("SELECT 1");
      // If exec reconnected, SELECT 1 would succeed on a session without the lock; the changed pid
      // reveals that.
      if (conn_->backend_pid() != pid) throw PgError("the session that held the lead is gone");
    } else {
      leading_ = conn_->query("SELECT pg_try_advisory_lock($1::bigint)", {key_}).text(0, 0) == "t";
    }
    backend_pid_ = conn_->backend_pid();
  } catch (const PgError& e) {
    leading_ = false;
    backend_pid_ = 0;
    conn_.reset();  // a new session must take the lock again
    if (was) std::cerr << "leader: lost the lead: " << e.what() << '\n';
    return;
  }
  if (leading_ && !was) std::cerr << "leader: this instance leads now\n";
}

}  // namespace quillet::pg
