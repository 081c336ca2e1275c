/*
 * Runs periodic chores on one background thread that starts with the object and is joined by the
 * destructor. Each pass of the loop settles whether this instance leads, does what is due, and
 * then sleeps on a condition variable. The deadlines and the last leadership answer are locals of
 * that loop, so the mutex guards only the stop flag.
 */
#include "upkeep/upkeep.h"

#include <iostream>

#include "app.h"
#include "store/accounts_store.h"
#include "store/pg/pg_leader.h"
#include "support/support.h"
#include "takes/takes.h"
#include "upkeep/upload_sweep.h"

namespace quillet {
namespace {

constexpr auto kSweepEvery = std::chrono::hours(6);
constexpr auto kHourly = std::chrono::hours(1);
// Alone, the thread sleeps until the next sweep; shared, it looks every so often whether the
// lead came to this instance.
constexpr auto kLeaderLook = std::chrono::seconds(5);

// Runs one chore; its failure is logged and the others go on.
template <class Chore>
void attempt(const char* name, Chore&& chore) {
  try {
    chore();
  } catch (const std::exception& e) {
    std::cerr << name << " failed: " << e.what() << std::endl;
  }
}

void sweep(App& app) {
  const SweepResult r = sweep_uploads(app.store, *app.media, std::chrono::system_clock::now());
  if (r.removed > 0)
    std::cout << "upload sweep: removed " << r.removed << " unused uploads (" << r.bytes
              << " bytes)" << std::endl;
}

}  // namespace

Upkeep::Upkeep(App& app, pg::Leadership* leader)
    : app_(app), leader_(leader), thread_([this] { run(); }) {}

Upkeep::~Upkeep() {
  {
    // Set under the lock so the flag cannot change between the thread's check and its sleep; a
    // wake-up lost there could hold up the join until the next sweep.
    std::lock_guard g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Upkeep::round(bool& was_leading, Clock::time_point& next_sweep,
                   Clock::time_point& next_hourly) {
  const bool leading = !leader_ || leader_->confirm();
  const bool gained = leading && !was_leading;
  was_leading = leading;
  if (!leading) return;
  const auto now = Clock::now();
  if (gained || now >= next_sweep) {
    attempt("upload sweep", [&] { sweep(app_); });
    // Moves on even when the sweep failed, since attempt() swallows the exception: the retry comes
    // six hours later, or sooner if leadership is gained anew.
    next_sweep = now + kSweepEvery;
  }
  if (leader_ && (gained || now >= next_hourly)) {
    attempt("session expiry", [&] { delete_expired_sessions(app_.store.db(), now_iso()); });
    attempt("take recovery", [&] { recover_takes(app_, kSharedTakeQuiet); });
    next_hourly = now + kHourly;
  }
}

void Upkeep::run() {
  bool was_leading = false;
  auto next_sweep = Clock::now();
  auto next_hourly = Clock::now();
  std::unique_lock g(lock_);
  while (!stop_) {
    // Chores run unlocked, so the destructor can set the flag meanwhile; its join still waits for
    // the round to end.
    g.unlock();
    round(was_leading, next_sweep, next_hourly);
    g.lock();
    const auto pause = leader_ ? Clock::duration(kLeaderLook) : next_sweep - Clock::now();
    wake_.wait_for(g, pause, [this] { return stop_; });
  }
}

}  // namespace quillet
