// The store's connection on either engine: SQLite (a file in DATA_DIR, the default) or PostgreSQL
// (a URL). A connection keeps its prepared statements for reuse; a statement is borrowed from it
// (reset and unbound when it goes back); a transaction rolls back unless committed. SQL is written
// once for both engines with `?`/`?N` placeholders. Every failure throws DbError with the engine's
// message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

namespace pg {
class Connection;
class Transaction;
}  // namespace pg

enum class Engine { sqlite, postgres };

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Configures SQLite for many threads with a connection each (no global memory statistics, whose
// mutex every allocation would take). Runs once, before the first connection; Db calls it.
void configure_sqlite();

class Db {
 public:
  // Opens (creating if needed) the SQLite database file in WAL mode with a busy timeout.
  explicit Db(const std::filesystem::path& file);
  // Connects to PostgreSQL at `url`; throws DbError (never naming the password).
  static std::unique_ptr<Db> postgres(const std::string& url);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Engine engine() const { return pg_ ? Engine::postgres : Engine::sqlite; }
  // The SQLite handle; null on PostgreSQL.
  sqlite3* handle() const { return db_; }
  // The PostgreSQL connection; throws DbError on SQLite.
  pg::Connection& pg();
  // Runs one or more statements without results or parameters.
  void exec(const std::string& sql);
  // Rows changed by the last INSERT, UPDATE or DELETE run through this connection.
  int changes() const { return pg_ ? pg_changes_ : sqlite3_changes(db_); }
  // A number that changes whenever another connection may have committed a change: SQLite's
  // data_version; on PostgreSQL, the count of this process's commits.
  std::int64_t data_version();
  // Whether a transaction that failed with `error` on its attempt `attempt` should run again
  // (PostgreSQL's serialization failures and deadlocks, a bounded number of times); waits
  // before answering true.
  bool rerun_after(const DbError& error, int attempt);

  // Idle prepared statements of one SQL text.
  using Kept = std::pair<const std::string, std::vector<sqlite3_stmt*>>;
  struct Borrowed {
    sqlite3_stmt* stmt;
    Kept* kept;  // where it goes back; null when the connection keeps no more texts
  };
  // A prepared statement for `sql`: an idle one kept from earlier use, or a new one. Throws
  // DbError when SQLite cannot prepare it.
  Borrowed borrow(std::string_view sql);
  // Takes back a statement from borrow(): reset, unbound and kept for the next borrow of the
  // same text, or finalized when there is no room for it.
  void give_back(const Borrowed& borrowed) noexcept;
  // How many SQL texts this connection keeps statements for.
  size_t kept_texts() const { return idle_.size(); }

  static constexpr size_t kMaxTexts = 256;     // dynamic SQL beyond this is prepared each time
  static constexpr size_t kMaxIdlePerText = 4;  // one text borrowed several times at once

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  friend class Stmt;
  friend class Tx;
  Db();
  // The text of `sql` for PostgreSQL ($N placeholders), kept for the next use; null when the
  // connection keeps no more texts (then `scratch` holds it).
  const std::string* pg_text(std::string_view sql, std::string& scratch);
  // Counts a change made outside any transaction, or a commit.
  void note_commit();

  sqlite3* db_ = nullptr;
  // Idle statements by their SQL text; several per text when one is borrowed twice at once.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle_;
  std::unique_ptr<pg::Connection> pg_;
  // PostgreSQL texts by the SQL they were written from.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> pg_texts_;
  int pg_changes_ = 0;
  bool pg_in_tx_ = false;
};

// `sql` with SQLite's placeholders (`?`, `?N`) turned into PostgreSQL's ($N), leaving string
// literals, quoted names and comments alone. Throws DbError for a `?N` out of range.
std::string postgres_placeholders(std::string_view sql);

// A statement borrowed from its connection for one use; `sql` should not embed values (bind
// them) so that the connection can keep it.
class Stmt {
 public:
  Stmt(Db& db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Binds by 1-based index; returns *this for chaining.
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind_null(int index);
  Stmt& bind(int index, const std::optional<std::string>& text);

  // Advances to the next row; false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  void reset();

  std::string text(int column) const;
  std::optional<std::string> nullable_text(int column) const;
  // The column's text, valid until the next step; "" for NULL.
  std::string_view view(int column) const;
  // A whole number; on PostgreSQL a boolean column reads as 1 or 0.
  std::int64_t int64(int column) const;
  bool is_null(int column) const;
  // The SQLite statement; null on PostgreSQL.
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  struct PgState;
  // Sends the statement with its values (PostgreSQL); its rows wait in pg_.
  void pg_execute();
  Db& db_;
  Db::Borrowed borrowed_{};
  sqlite3_stmt* stmt_ = nullptr;
  std::unique_ptr<PgState> pg_;
};

// A write transaction: BEGIN IMMEDIATE on SQLite (writers take turns), SERIALIZABLE on
// PostgreSQL (writers behave as if they took turns; a conflict fails with a DbError that
// Db::rerun_after accepts). ROLLBACK on destruction unless commit() ran. Prefer in_transaction.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();

 private:
  Db& db_;
  std::unique_ptr<pg::Transaction> pg_;
  bool done_ = false;
};

// Runs `work()` in a write transaction and commits it, running all of it again when PostgreSQL
// finds it conflicting with another writer. So `work` must do nothing a second run would repeat
// wrongly: no file moved, no answer sent, no outside state changed; it may be called again with
// whatever it left behind reset by the caller. Answers what `work` answers.
template <class Work>
auto in_transaction(Db& db, Work&& work) {
  for (int attempt = 1;; ++attempt) {
    try {
      Tx tx(db);
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        tx.commit();
        return;
      } else {
        auto result = work();
        tx.commit();
        return result;
      }
    } catch (const DbError& e) {
      if (!db.rerun_after(e, attempt)) throw;
    }
  }
}

}  // namespace quillet
