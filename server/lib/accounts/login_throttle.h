// Slows down password guessing without letting a stranger lock anyone out: failures count for one
// user name from one client address, and for one address whatever the names. Past the free
// failures, attempts wait for a while that doubles with every new failure. The owner of a name
// that strangers are guessing still logs in from any other address.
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
    int name_failures = 5;      // failures for one user name from one address before it waits
    int address_failures = 20;  // failures from one address, any names, before it waits
    std::chrono::seconds first_wait{30};
    std::chrono::seconds longest_wait{15 * 60};
    std::chrono::seconds forget_after{30 * 60};  // a quiet key starts again from zero
  };

  LoginThrottle() = default;
  explicit LoginThrottle(Limits limits) : limits_(limits) {}

  // Throws TooManyRequests (with the seconds to wait) while this address, or this name from
  // this address, must wait.
  void check(const std::string& address, const std::string& name,
             Clock::time_point now = Clock::now());
  // Records a failed attempt of `name` from `address`.
  void failed(const std::string& address, const std::string& name,
              Clock::time_point now = Clock::now());
  // A successful login forgets the failures of that name from that address (not the address's).
  void succeeded(const std::string& address, const std::string& name);

  // The key under which an address's failures count: IPv6 addresses by their /64 network (one
  // client usually holds a whole one), IPv4 ones (also mapped into IPv6) as they are.
  static std::string address_key(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
  };
  Clock::duration wait_left(const Entry* e, int allowed, Clock::time_point now) const;
  void record(std::unordered_map<std::string, Entry>& map, const std::string& key,
              Clock::time_point now);
  void prune(Clock::time_point now);
  static std::string pair_key(const std::string& address, const std::string& name);

  Limits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> by_address_;
  std::unordered_map<std::string, Entry> by_pair_;  // address key + name
};

}  // namespace quillet
