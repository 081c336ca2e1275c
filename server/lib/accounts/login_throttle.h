// Slows down password guessing without letting a stranger lock anyone out: failures count for one
// user name from one client address, and for one address whatever the names. Past the free
// failures, attempts wait for a while that doubles with every new failure. The owner of a name
// that strangers are guessing still logs in from any other address. Counted in this process, or
// in a database that several instances share (then a failure on one counts on all).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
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
  // Counts in the PostgreSQL database at `database_url` instead of in memory.
  LoginThrottle(Limits limits, std::string database_url)
      : limits_(limits), database_url_(std::move(database_url)) {}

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
  using Map = std::unordered_map<std::string, Entry>;
  Clock::duration wait_left(const std::optional<Entry>& e, int allowed,
                            Clock::time_point now) const;
  // The failures under `key` (in `map`, or in the shared database), or nothing.
  std::optional<Entry> find(const Map& map, const std::string& key, Clock::time_point now);
  void record(Map& map, const std::string& key, Clock::time_point now);
  void forget(Map& map, const std::string& key);
  bool shared() const { return !database_url_.empty(); }
  void prune(Clock::time_point now);
  static std::string pair_key(const std::string& address, const std::string& name);

  Limits limits_;
  std::string database_url_;  // empty: counted in memory
  std::atomic<int> shared_failures_{0};  // counted here, to sweep the shared counts now and then
  std::mutex mutex_;          // guards the maps
  Map by_address_;
  Map by_pair_;  // address key + name
};

}  // namespace quillet
