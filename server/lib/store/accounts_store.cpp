/*
 * Runs the SQL for accounts and their login sessions, one statement per function. The two lookups
 * share kAccountColumns and read_account, so both fill an AccountRow alike. Callers pass in the
 * current time and token hashes; nothing here reads a clock or hashes a token.
 */
#include "store/accounts_store.h"

namespace quillet {
namespace {

// read_account reads these by position, so the order must match, and a query using them must name
// accounts `a`. The last column is true for the lowest id: with ids 3, 5 and 9, only for 3.
constexpr const char* kAccountColumns =
    "a.id, a.username, a.password_hash, a.id = (SELECT MIN(id) FROM accounts)";

AccountRow read_account(const Stmt& st) {
  return AccountRow{st.int64(0), st.text(1), st.text(2), st.int64(3) != 0};
}

}  // namespace

std::optional<AccountRow> find_account(Db& db, const std::string& username) {
  // Lowering both sides lets "Anna" find "anna".
  Stmt st(db, std::string("SELECT ") + kAccountColumns + " FROM accounts a WHERE lower(a.username) = lower(?1)");
  st.bind(1, username);
  if (!st.step()) return std::nullopt;
  return read_account(st);
}

std::optional<std::int64_t> insert_account(Db& db, const std::string& username,
                                           const std::string& password_hash,
                                           const std::string& now) {
  // A conflict inserts nothing and so returns no row, which step() reports as false; a taken name
  // is thus an empty result, not an exception.
  Stmt st(db,
          "INSERT INTO accounts (username, password_hash, created_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT DO NOTHING RETURNING id");
  st.bind(1, username).bind(2, password_hash).bind(3, now);
  if (!st.step()) return std::nullopt;
  return st.int64(0);
}

void update_password_hash(Db& db, std::int64_t account_id, const std::string& password_hash) {
  Stmt st(db, "UPDATE accounts SET password_hash = ?2 WHERE id = ?1");
  st.bind(1, account_id).bind(2, password_hash).run();
}

void insert_session(Db& db, const std::string& token_hash, std::int64_t account_id,
                    const std::string& now, const std::string& expires_at) {
  Stmt st(db,
          "INSERT INTO sessions (token_hash, account_id, created_at, expires_at) "
          "VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, token_hash).bind(2, account_id).bind(3, now).bind(4, expires_at).run();
}

void delete_session(Db& db, const std::string& token_hash) {
  Stmt st(db, "DELETE FROM sessions WHERE token_hash = ?1");
  st.bind(1, token_hash).run();
}

void delete_other_sessions(Db& db, std::int64_t account_id, const std::string& keep_token_hash) {
  Stmt st(db, "DELETE FROM sessions WHERE account_id = ?1 AND token_hash <> ?2");
  st.bind(1, account_id).bind(2, keep_token_hash).run();
}

void delete_expired_sessions(Db& db, const std::string& now) {
  // The exact counterpart of session_account's `>`: a session whose expires_at equals `now` is
  // already over in both.
  Stmt st(db, "DELETE FROM sessions WHERE expires_at <= ?1");
  st.bind(1, now).run();
}

std::optional<AccountRow> session_account(Db& db, const std::string& token_hash,
                                          const std::string& now) {
  // The expiry test belongs in the lookup because expired rows stay in the table until
  // delete_expired_sessions runs.
  Stmt st(db, std::string("SELECT ") + kAccountColumns +
                  " FROM sessions s JOIN accounts a ON a.id = s.account_id"
                  " WHERE s.token_hash = ?1 AND s.expires_at > ?2");
  st.bind(1, token_hash).bind(2, now);
  if (!st.step()) return std::nullopt;
  return read_account(st);
}

}  // namespace quillet
