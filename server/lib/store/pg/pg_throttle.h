// The login throttle's counts shared by every instance: failures per key (an address, or a name
// from an address) in an unlogged table, counted atomically whichever instance saw them. Losing
// them in a database crash only forgives some failed logins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

struct FailureCount {
  int failures = 0;                      // 0 when the key has none
  std::chrono::milliseconds since_last;  // since the last failure
};

// Counts one more failure for `key` and answers the new count; a key quiet for `forget_after`
// starts again from one.
int record_login_failure(Connection& conn, const std::string& key,
                         std::chrono::seconds forget_after);
FailureCount login_failures(Connection& conn, const std::string& key);
void forget_login_failures(Connection& conn, const std::string& key);
// Removes the keys quiet for longer than `age`; the number removed.
std::int64_t prune_login_failures(Connection& conn, std::chrono::seconds age);

}  // namespace quillet::pg
