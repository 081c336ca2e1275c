/*
 * Keeps a count of failed logins for each client address and each lower-cased user name, and turns
 * a count that has reached its allowance into a wait. failed() raises both counts, check() refuses
 * while either key still waits, and succeeded() clears the name's count. One mutex guards both
 * maps; the private helpers take no lock and rely on the public method holding it.
 */
#include "login_throttle.h"

#include <algorithm>

#include "http.h"
#include "support.h"

namespace quillet {
namespace {

constexpr size_t kPruneAbove = 10000;  // entries per map before stale ones are swept
constexpr size_t kHardCap = 100000;    // beyond this, keys that are not slowed down are dropped

}  // namespace

LoginThrottle::Clock::duration LoginThrottle::wait_left(const Entry* e, int allowed,
                                                        Clock::time_point now) const {
  if (!e || e->failures < allowed) return Clock::duration::zero();
  // With the default limits a name's 5th failure gives 30 s, the 6th 60 s, and the 10th 960 s, cut
  // to 900. Capping at 16 keeps the shift within an int.
  const int doublings = std::min(e->failures - allowed, 16);
  const auto wait =
      std::min<Clock::duration>(limits_.first_wait * (1 << doublings), limits_.longest_wait);
  const auto until = e->last + wait;
  return until > now ? until - now : Clock::duration::zero();
}

void LoginThrottle::check(const std::string& address, const std::string& name,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto a = by_address_.find(address);
  const auto n = by_name_.find(ascii_lower(name));
  const auto wait = std::max(
      wait_left(a == by_address_.end() ? nullptr : &a->second, limits_.address_failures, now),
      wait_left(n == by_name_.end() ? nullptr : &n->second, limits_.name_failures, now));
  if (wait <= Clock::duration::zero()) return;
  // Rounded up, so 0.2 s left reads as 1 second, not 0.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  throw TooManyRequests("Too many failed logins. Please wait " + std::to_string(seconds) +
                        (seconds == 1 ? " second" : " seconds") + " and try again.");
}

void LoginThrottle::record(std::unordered_map<std::string, Entry>& map, const std::string& key,
                           Clock::time_point now) {
  Entry& e = map[key];
  if (e.failures > 0 && now - e.last > limits_.forget_after) e.failures = 0;
  ++e.failures;
  e.last = now;
}

void LoginThrottle::failed(const std::string& address, const std::string& name,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  prune(now);
  record(by_address_, address, now);
  record(by_name_, ascii_lower(name), now);
}

void LoginThrottle::succeeded(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The address keeps its count, so logging in to one account does not clear failures made against
  // others.
  by_name_.erase(ascii_lower(name));
}

void LoginThrottle::prune(Clock::time_point now) {
  // An entry this old (45 minutes by default) has no wait left and would restart from zero, so
  // dropping it changes nothing.
  const auto stale = limits_.forget_after + limits_.longest_wait;
  for (auto* map : {&by_address_, &by_name_}) {
    if (map->size() < kPruneAbove) continue;
    std::erase_if(*map, [&](const auto& kv) { return now - kv.second.last > stale; });
    const int allowed = map == &by_name_ ? limits_.name_failures : limits_.address_failures;
    // Keys that have reached their allowance stay, so a flood of new keys cannot end a running
    // wait.
    if (map->size() > kHardCap)
      std::erase_if(*map, [&](const auto& kv) { return kv.second.failures < allowed; });
  }
}

}  // namespace quillet
