// SQL for accounts and login sessions. Session tokens are stored only as their SHA-256 digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"

namespace quillet {

struct AccountRow {
  std::int64_t id = 0;
  std::string username;
  std::string password_hash;
  bool first = false;  // the lowest id: the administrator when no list names them
};

// The account named `username` (letter case ignored), or nothing.
std::optional<AccountRow> find_account(Db& db, const std::string& username);
// Creates an account; nothing when the name is taken (letter case ignored). Runs inside the
// caller's transaction.
std::optional<std::int64_t> insert_account(Db& db, const std::string& username,
                                           const std::string& password_hash,
                                           const std::string& now);
void update_password_hash(Db& db, std::int64_t account_id, const std::string& password_hash);

void insert_session(Db& db, const std::string& token_hash, std::int64_t account_id,
                    const std::string& now, const std::string& expires_at);
void delete_session(Db& db, const std::string& token_hash);
// Ends every session of the account except `keep_token_hash`.
void delete_other_sessions(Db& db, std::int64_t account_id, const std::string& keep_token_hash);
void delete_expired_sessions(Db& db, const std::string& now);
// The account behind an unexpired session, or nothing.
std::optional<AccountRow> session_account(Db& db, const std::string& token_hash,
                                          const std::string& now);

}  // namespace quillet
