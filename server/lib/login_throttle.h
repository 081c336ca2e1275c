// Slows down password guessing: after repeated failed logins from one client address or for one
// user name, further attempts are refused for a while that doubles with every new failure.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillet {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    int name_failures = 5;      // failures for one user name before it is slowed down
    int address_failures = 20;  // failures from one client address before it is slowed down
    std::chrono::seconds first_wait{30};
    std::chrono::seconds longest_wait{15 * 60};
    std::chrono::seconds forget_after{30 * 60};  // a quiet key starts again from zero
  };

  LoginThrottle() = default;
  explicit LoginThrottle(Limits limits) : limits_(limits) {}

  // Throws TooManyRequests, telling how long to wait, while `address` or `name` must wait.
  void check(const std::string& address, const std::string& name,
             Clock::time_point now = Clock::now());
  // Records a failed attempt for both keys.
  void failed(const std::string& address, const std::string& name,
              Clock::time_point now = Clock::now());
  // A successful login forgets the failures of that user name.
  void succeeded(const std::string& name);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
  };
  Clock::duration wait_left(const Entry* e, int allowed, Clock::time_point now) const;
  void record(std::unordered_map<std::string, Entry>& map, const std::string& key,
              Clock::time_point now);
  void prune(Clock::time_point now);

  Limits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> by_address_;
  std::unordered_map<std::string, Entry> by_name_;
};

}  // namespace quillet
