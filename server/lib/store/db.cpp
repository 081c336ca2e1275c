#include "store/db.h"

#include <mutex>

namespace quillet {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

sqlite3_stmt* prepare(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) !=
      SQLITE_OK)
    fail(db, "prepare failed");
  return stmt;
}

}  // namespace

void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Refused (SQLITE_MISUSE) once SQLite is initialized; then the defaults stay, which is safe.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

Db::Db(const std::filesystem::path& file) {
  configure_sqlite();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string msg = "cannot open database " + file.string();
    if (db_) {
      msg += ": ";
      msg += sqlite3_errmsg(db_);
      sqlite3_close(db_);
      db_ = nullptr;
    }
    throw DbError(msg);
  }
  sqlite3_busy_timeout(db_, 10000);
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
}

Db::~Db() {
  for (auto& [sql, stmts] : idle_)
    for (auto* stmt : stmts) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

Db::Borrowed Db::borrow(std::string_view sql) {
  auto it = idle_.find(sql);
  if (it != idle_.end()) {
    Kept& kept = *it;
    if (kept.second.empty()) return {prepare(db_, sql, SQLITE_PREPARE_PERSISTENT), &kept};
    sqlite3_stmt* stmt = kept.second.back();
    kept.second.pop_back();
    return {stmt, &kept};
  }
  if (idle_.size() >= kMaxTexts) return {prepare(db_, sql, 0), nullptr};
  sqlite3_stmt* stmt = prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
  Kept& kept = *idle_.try_emplace(std::string(sql)).first;
  kept.second.reserve(1);
  return {stmt, &kept};
}

void Db::give_back(const Borrowed& borrowed) noexcept {
  sqlite3_reset(borrowed.stmt);
  if (!borrowed.kept || borrowed.kept->second.size() >= kMaxIdlePerText ||
      sqlite3_clear_bindings(borrowed.stmt) != SQLITE_OK) {
    sqlite3_finalize(borrowed.stmt);
    return;
  }
  try {
    borrowed.kept->second.push_back(borrowed.stmt);
  } catch (...) {
    sqlite3_finalize(borrowed.stmt);
  }
}

void Db::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError("sql failed: " + msg);
  }
}

Stmt::Stmt(Db& db, std::string_view sql)
    : db_(db), borrowed_(db.borrow(sql)), stmt_(borrowed_.stmt) {}

Stmt::~Stmt() { db_.give_back(borrowed_); }

Stmt& Stmt::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_.handle(), "bind failed");
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_.handle(), "bind failed");
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_.handle(), "bind failed");
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_.handle(), "step failed");
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Stmt::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : "";
}

std::optional<std::string> Stmt::nullable_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Stmt::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Stmt::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Tx::Tx(Db& db) : db_(db) { Stmt(db_, "BEGIN IMMEDIATE").run(); }

Tx::~Tx() {
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Tx::commit() {
  Stmt(db_, "COMMIT").run();
  done_ = true;
}

}  // namespace quillet
