/*
 * Gives the rest of the server one database interface over SQLite and PostgreSQL. Db owns the
 * connection, Stmt runs one statement on it, and Tx wraps a transaction; each of their methods
 * branches on whether the PostgreSQL side is set. SQL is written with SQLite's placeholders and
 * translated for PostgreSQL. Both sides keep work per SQL text: SQLite statements are lent to a
 * Stmt and returned by its destructor, and translated texts are stored for reuse. A Stmt or Tx
 * refers to its Db and must end before it.
 */
#include "store/db.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <thread>

#include "store/pg/pg_connection.h"
#include "store/pg/pg_transaction.h"

namespace quillet {
namespace {

// Call it straight after the failing call, as the next SQLite call on the connection may replace
// the message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// The length is passed along, so `sql` need not end in a null byte. Only the first statement of
// the text is compiled.
sqlite3_stmt* prepare(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) !=
      SQLITE_OK)
    fail(db, "prepare failed");
  return stmt;
}

// This process's commits on PostgreSQL (and changes made outside a transaction).
std::atomic<std::int64_t> pg_commits{0};

}  // namespace

// Rewrites ? and ?N as $N, numbering as SQLite does: a bare ? takes one more than the highest
// number so far. "a = ? AND b = ?5 AND c = ?" becomes $1, $5, $6. Question marks inside quotes and
// comments are copied untouched.
std::string postgres_placeholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int highest = 0;
  size_t i = 0;
  // Copies from `i` through the first `close` after `from` (or to the end).
  auto copy_through = [&](size_t from, std::string_view close) {
    const size_t end = sql.find(close, from);
    const size_t stop = end == std::string_view::npos ? sql.size() : end + close.size();
    out.append(sql.substr(i, stop - i));
    i = stop;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote needs no special case: in 'it''s ?' the first literal ends at the second
      // quote and the next one opens at the third, so the text is still copied whole.
      copy_through(i + 1, std::string_view(&sql[i], 1));
    } else if (sql.substr(i, 2) == "--") {
      copy_through(i + 2, "\n");
    } else if (sql.substr(i, 2) == "/*") {
      copy_through(i + 2, "*/");
    } else if (c == '?') {
      size_t end = i + 1;
      while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
      int number = highest + 1;
      if (end > i + 1) {
        // from_chars reports a number too large for int through ec, so ?99999999999 is refused
        // like ?0.
        const auto [p, ec] = std::from_chars(sql.data() + i + 1, sql.data() + end, number);
        if (ec != std::errc() || number < 1 || number > 32766)
          throw DbError("prepare failed: bad placeholder " + std::string(sql.substr(i, end - i)));
      }
      highest = std::max(highest, number);
      out += '$';
      out += std::to_string(number);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The setting must come before sqlite3_initialize. call_once makes other threads wait until both
// are done, so no connection opens halfway through.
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
  // NOMUTEX turns off SQLite's own locking of the connection: two threads must not use one Db at
  // the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string msg = "cannot open database " + file.string();
    // A failed open can still leave a handle that carries the message. It must be closed here,
    // since the destructor does not run when a constructor throws.
    if (db_) {
      msg += ": ";
      msg += sqlite3_errmsg(db_);
      sqlite3_close(db_);
      db_ = nullptr;
    }
    throw DbError(msg);
  }
  // Waits up to 10 seconds for another connection's lock before reporting busy.
  sqlite3_busy_timeout(db_, 10000);
  // foreign_keys holds only for the connection that sets it, so every open repeats this.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
}

Db::Db() = default;

std::unique_ptr<Db> Db::postgres(const std::string& url) {
  std::unique_ptr<Db> db(new Db());
  db->pg_ = std::make_unique<pg::Connection>(url);
  return db;
}

pg::Connection& Db::pg() {
  if (!pg_) throw DbError("this connection is not to PostgreSQL");
  return *pg_;
}

// Returns the stored translation, or null with the translation in `scratch` once the table is
// full. A Stmt keeps the pointer until it executes, so stored entries must not move or be erased
// meanwhile.
const std::string* Db::pg_text(std::string_view sql, std::string& scratch) {
  if (auto it = pg_texts_.find(sql); it != pg_texts_.end()) return &it->second;
  if (pg_texts_.size() >= kMaxTexts) {
    scratch = postgres_placeholders(sql);
    return nullptr;
  }
  return &pg_texts_.try_emplace(std::string(sql), postgres_placeholders(sql)).first->second;
}

void Db::note_commit() { pg_commits.fetch_add(1, std::memory_order_acq_rel); }

// A value to compare with an earlier one, not a count to interpret. On SQLite it changes when
// another connection commits, not for this connection's own commits, so only values from the same
// Db are comparable.
std::int64_t Db::data_version() {
  if (pg_) return pg_commits.load(std::memory_order_acquire);
  Stmt st(*this, "PRAGMA data_version");
  return st.step() ? st.int64(0) : 0;
}

// True means the caller should run its whole work again; the pause has already been taken. SQLite
// errors, errors that are not retryable and the last allowed attempt give false.
bool Db::rerun_after(const DbError& error, int attempt) {
  const auto* failure = dynamic_cast<const pg::PgError*>(&error);
  if (!pg_ || !failure || !failure->retryable() || attempt >= pg::kMaxAttempts) return false;
  std::this_thread::sleep_for(pg::retry_pause(attempt));
  return true;
}

Db::~Db() {
  // Idle statements are finalized first, since close_v2 keeps a connection alive while it has
  // statements left.
  for (auto& [sql, stmts] : idle_)
    for (auto* stmt : stmts) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

// Takes an idle statement for this text off its list, so two live Stmts with the same SQL never
// share one; when the list is empty another is prepared.
Db::Borrowed Db::borrow(std::string_view sql) {
  auto it = idle_.find(sql);
  if (it != idle_.end()) {
    Kept& kept = *it;
    if (kept.second.empty()) return {prepare(db_, sql, SQLITE_PREPARE_PERSISTENT), &kept};
    sqlite3_stmt* stmt = kept.second.back();
    kept.second.pop_back();
    return {stmt, &kept};
  }
  // With the table full, the statement is for one use: a null `kept` tells give_back to finalize
  // it.
  if (idle_.size() >= kMaxTexts) return {prepare(db_, sql, 0), nullptr};
  // Prepared before the entry is added, so SQL that fails to compile takes no place in the table.
  sqlite3_stmt* stmt = prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
  Kept& kept = *idle_.try_emplace(std::string(sql)).first;
  // Room for one statement, so the usual first return needs no allocation.
  kept.second.reserve(1);
  return {stmt, &kept};
}

void Db::give_back(const Borrowed& borrowed) noexcept {
  // Resetting ends the statement's read or write even if its rows were not all fetched. The result
  // can be ignored: it repeats an error that step has already reported.
  sqlite3_reset(borrowed.stmt);
  // Bindings are cleared so that the next borrower starts with nulls instead of the last user's
  // values.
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
  if (pg_) {
    pg_->exec(sql);
    // Outside a transaction the SQL takes effect at once, so it counts as a change; inside one,
    // Tx::commit does the counting.
    if (!pg_in_tx_) note_commit();
    return;
  }
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError("sql failed: " + msg);
  }
}

// A Stmt's PostgreSQL side: parameters gather here, and nothing is sent until the first step or
// run.
struct Stmt::PgState {
  const std::string* text = nullptr;  // kept by the connection; null: `scratch` holds it
  std::string scratch;
  pg::Params params;
  pg::Result result;
  // Before the first row; step() advances it before comparing.
  int row = -1;
  bool sent = false;

  // Placeholders count from 1. Gaps become null: binding index 3 first makes three parameters,
  // with the first two null.
  void set(int index, pg::Param value) {
    if (index < 1 || index > 32766) throw DbError("bind failed: no placeholder " + std::to_string(index));
    if (params.size() < static_cast<size_t>(index)) params.resize(index, pg::Param(std::nullopt));
    params[static_cast<size_t>(index) - 1] = std::move(value);
  }
};

Stmt::Stmt(Db& db, std::string_view sql) : db_(db) {
  if (db.pg_) {
    pg_ = std::make_unique<PgState>();
    pg_->text = db.pg_text(sql, pg_->scratch);
    return;
  }
  borrowed_ = db.borrow(sql);
  stmt_ = borrowed_.stmt;
}

Stmt::~Stmt() {
  if (stmt_) db_.give_back(borrowed_);
}

void Stmt::pg_execute() {
  pg::Connection& conn = *db_.pg_;
  // A stored text runs as a prepared statement; one held in `scratch` goes as a plain query.
  pg_->result = pg_->text ? conn.prepared(*pg_->text, pg_->params)
                          : conn.query(pg_->scratch, pg_->params);
  pg_->sent = true;
  pg_->row = -1;
  db_.pg_changes_ = static_cast<int>(pg_->result.affected());
  // Outside a transaction anything but a SELECT counts as a change, even when it affected no row.
  if (!db_.pg_in_tx_ && pg_->result.command().rfind("SELECT", 0) != 0) db_.note_commit();
}

Stmt& Stmt::bind(int index, std::string_view text) {
  if (pg_) {
    pg_->set(index, pg::Param(text));
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view may end right after this
  // call.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_.handle(), "bind failed");
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (pg_) {
    pg_->set(index, pg::Param(value));
    return *this;
  }
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_.handle(), "bind failed");
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  if (pg_) {
    pg_->set(index, pg::Param(std::nullopt));
    return *this;
  }
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_.handle(), "bind failed");
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

// On PostgreSQL the first call executes the statement and later calls only move through the
// result: with two rows, `row` goes 0, 1, 2 and the third call returns false. On SQLite each call
// computes the next row.
bool Stmt::step() {
  if (pg_) {
    if (!pg_->sent) pg_execute();
    return ++pg_->row < pg_->result.rows();
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_.handle(), "step failed");
}

void Stmt::run() {
  if (pg_) {
    if (!pg_->sent) pg_execute();
    return;
  }
  // Stepping to the end matters for statements that return rows; the rows are discarded.
  while (step()) {
  }
}

// Makes the statement ready to run again. Bindings are cleared too, so every value must be bound
// anew.
void Stmt::reset() {
  if (pg_) {
    pg_->sent = false;
    pg_->row = -1;
    pg_->result = pg::Result();
    pg_->params.clear();
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// The view ends with the next step, reset or the Stmt itself; text() makes a copy that outlives
// them. Null reads as an empty string.
std::string_view Stmt::view(int column) const {
  if (pg_) return pg_->result.view(pg_->row, column);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : "";
}

std::string Stmt::text(int column) const {
  if (pg_) return std::string(view(column));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : "";
}

std::optional<std::string> Stmt::nullable_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Stmt::int64(int column) const {
  if (!pg_) return sqlite3_column_int64(stmt_, column);
  const std::string_view value = view(column);
  // PostgreSQL sends booleans as t and f; this gives the 1 and 0 that SQLite returns for a
  // comparison, as read_account expects.
  if (value == "t" || value == "f") return value == "t";
  return pg_->result.int64(pg_->row, column);
}

bool Stmt::is_null(int column) const {
  if (pg_) return pg_->result.is_null(pg_->row, column);
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Tx::Tx(Db& db) : db_(db) {
  if (!db_.pg_) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at a
    // write halfway through.
    Stmt(db_, "BEGIN IMMEDIATE").run();
    return;
  }
  pg_ = std::make_unique<pg::Transaction>(*db_.pg_);
  db_.pg_in_tx_ = true;
}

Tx::~Tx() {
  if (pg_) {
    pg_.reset();  // rolls back unless committed
    db_.pg_in_tx_ = false;
    return;
  }
  // Also undoes a COMMIT that failed, as done_ is still false then. Errors are ignored because a
  // destructor must not throw.
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Tx::commit() {
  if (pg_) {
    done_ = true;
    db_.pg_in_tx_ = false;
    // note_commit follows only when this returns, so a failed commit is not counted.
    pg_->commit();
    db_.note_commit();
    return;
  }
  Stmt(db_, "COMMIT").run();
  done_ = true;
}

}  // namespace quillet
