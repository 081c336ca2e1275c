// Thin RAII over SQLite: a connection that keeps its prepared statements for reuse, a statement
// borrowed from it (reset and unbound when it goes back), a transaction that rolls back unless
// committed. Every failure throws DbError with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Configures SQLite for many threads with a connection each (no global memory statistics, whose
// mutex every allocation would take). Runs once, before the first connection; Db calls it.
void configure_sqlite();

class Db {
 public:
  // Opens (creating if needed) the database file in WAL mode with a busy timeout.
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs one or more statements without results.
  void exec(const std::string& sql);
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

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
  sqlite3* db_ = nullptr;
  // Idle statements by their SQL text; several per text when one is borrowed twice at once.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle_;
};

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
  std::int64_t int64(int column) const;
  bool is_null(int column) const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  Db& db_;
  Db::Borrowed borrowed_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace quillet
