/*
 * Counts failed logins under two keys, the address and the address with the name, and turns each
 * count into a wait. check runs before a password is verified, failed or succeeded after it. The
 * helpers find, record and forget hide whether a count lives in the maps or in the shared
 * database, so the wait is computed one way for both. The public methods take mutex_ for the maps;
 * the private helpers rely on that and must not lock it again.
 */
#include "accounts/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "http/http.h"
#include "store/pg/pg_per_thread.h"
#include "store/pg/pg_throttle.h"
#include "support/support.h"

namespace quillet {
namespace {

constexpr size_t kPruneAbove = 10000;  // entries per map before stale ones are swept
constexpr size_t kHardCap = 100000;    // beyond this, keys that are not slowed down are dropped
constexpr int kSharedPruneEvery = 1000;  // failures between sweeps of the shared counts

}  // namespace

LoginThrottle::Clock::duration LoginThrottle::wait_left(const std::optional<Entry>& e,
                                                        int allowed, Clock::time_point now) const {
  // With the default limits for a name, the 5th failure gives 30 s, the 6th 60 s, the 9th 480 s,
  // and the 10th 960 s cut to 900 s. Capping the doublings at 16 keeps the shift and the product
  // in range however many failures pile up. The wait runs from the last failure, so time already
  // passed is taken off.
  if (!e || e->failures < allowed) return Clock::duration::zero();
  const int doublings = std::min(e->failures - allowed, 16);
  const auto wait =
      std::min<Clock::duration>(limits_.first_wait * (1 << doublings), limits_.longest_wait);
  const auto until = e->last + wait;
  return until > now ? until - now : Clock::duration::zero();
}

std::string LoginThrottle::address_key(const std::string& address) {
  unsigned char v6[16];
  // Text that is not an IPv6 address, plain IPv4 included, is its own key.
  if (::inet_pton(AF_INET6, address.c_str(), v6) != 1) return address;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(v6, kMapped, sizeof kMapped) == 0) {
    ::inet_ntop(AF_INET, v6 + 12, text, sizeof text);
    // The last four bytes are the IPv4 address, so a client gets the same key whether it arrives
    // mapped or plain.
    return text;
  }
  // Clearing the last 8 of 16 bytes leaves the /64 network, and printing it back from binary gives
  // different spellings of one network the same key.
  std::memset(v6 + 8, 0, 8);
  ::inet_ntop(AF_INET6, v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::string LoginThrottle::pair_key(const std::string& address, const std::string& name) {
  // Lowercased so that varying the case of a name does not start a fresh count.
  return address_key(address) + '\n' + ascii_lower(name);
}

std::optional<LoginThrottle::Entry> LoginThrottle::find(const Map& map, const std::string& key,
                                                       Clock::time_point now) {
  if (shared()) {
    const auto count = pg::login_failures(pg::thread_connection(database_url_), key);
    if (count.failures == 0) return std::nullopt;
    // The database reports how long ago the last failure was, not when. Subtracting that from
    // `now` gives a point on this process's steady clock, which wait_left can use like an entry
    // from the maps.
    return Entry{count.failures, now - count.since_last};
  }
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void LoginThrottle::check(const std::string& address, const std::string& name,
                          Clock::time_point now) {
  // Locked only when counting in memory: shared counts do not touch the maps, so database calls
  // need not hold up other logins. failed and succeeded do the same.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!shared()) lock.lock();
  // Both counts must allow the attempt, so the longer wait decides. Rounding up means the client
  // is never told zero seconds: 29.2 s left is reported as 30.
  const auto wait =
      std::max(wait_left(find(by_address_, address_key(address), now), limits_.address_failures, now),
               wait_left(find(by_pair_, pair_key(address, name), now), limits_.name_failures, now));
  if (wait <= Clock::duration::zero()) return;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  throw TooManyRequests("Too many failed logins. Please wait " + std::to_string(seconds) +
                            (seconds == 1 ? " second" : " seconds") + " and try again.",
                        static_cast<int>(seconds));
}

void LoginThrottle::record(Map& map, const std::string& key, Clock::time_point now) {
  if (shared()) {
    pg::record_login_failure(pg::thread_connection(database_url_), key, limits_.forget_after);
    return;
  }
  Entry& e = map[key];
  // A new entry has zero failures and a meaningless `last`, so its age is not looked at. An old
  // count restarts after more than 30 quiet minutes, and this failure becomes its first.
  if (e.failures > 0 && now - e.last > limits_.forget_after) e.failures = 0;
  ++e.failures;
  e.last = now;
}

void LoginThrottle::forget(Map& map, const std::string& key) {
  if (shared())
    pg::forget_login_failures(pg::thread_connection(database_url_), key);
  else
    map.erase(key);
}

void LoginThrottle::failed(const std::string& address, const std::string& name,
                           Clock::time_point now) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!shared()) lock.lock();
  prune(now);
  record(by_address_, address_key(address), now);
  record(by_pair_, pair_key(address, name), now);
}

void LoginThrottle::succeeded(const std::string& address, const std::string& name) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!shared()) lock.lock();
  // Only the pair is cleared: logging in to one account must not wipe the address's failures on
  // other names.
  forget(by_pair_, pair_key(address, name));
}

void LoginThrottle::prune(Clock::time_point now) {
  // By default 30 + 15 = 45 minutes: past that age an entry can neither cause a wait nor add to a
  // later count, so dropping it changes no answer.
  const auto stale = limits_.forget_after + limits_.longest_wait;
  if (shared()) {
    if (++shared_failures_ % kSharedPruneEvery == 0)
      pg::prune_login_failures(pg::thread_connection(database_url_),
                               std::chrono::ceil<std::chrono::seconds>(stale));
    return;
  }
  for (auto* map : {&by_address_, &by_pair_}) {
    if (map->size() < kPruneAbove) continue;
    std::erase_if(*map, [&](const auto& kv) { return now - kv.second.last > stale; });
    // The second pass runs only if the map is still too large, and uses the map's own threshold.
    // Keys at or above it stay whatever the size, since dropping them would end their wait early.
    const int allowed = map == &by_pair_ ? limits_.name_failures : limits_.address_failures;
    if (map->size() > kHardCap)
      std::erase_if(*map, [&](const auto& kv) { return kv.second.failures < allowed; });
  }
}

}  // namespace quillet
