// The server's chores, on a thread of their own: the upload sweep at start and every six hours,
// and, over a shared database, session expiry and take recovery every hour and whenever this
// instance becomes the leader. With several instances only the leader does them (an advisory
// lock, confirmed before each chore). Failures are logged, never fatal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quillet {

struct App;
namespace pg {
class Leadership;
}

class Upkeep {
 public:
  // Starts the chores; `leader` is null when this server works alone.
  Upkeep(App& app, pg::Leadership* leader);
  ~Upkeep();  // stops and joins the thread
  Upkeep(const Upkeep&) = delete;
  Upkeep& operator=(const Upkeep&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  // One round: the chores that are due, when this instance may do them.
  void round(bool& was_leading, Clock::time_point& next_sweep, Clock::time_point& next_hourly);

  App& app_;
  pg::Leadership* leader_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quillet
