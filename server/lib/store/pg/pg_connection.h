// Thin RAII over libpq: a connection opened from a URL, a result that clears itself, statements
// prepared once per connection. Values always travel as bound parameters, never inside the SQL.
// Every failure throws PgError with PostgreSQL's message and SQLSTATE (never the password).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/db.h"

namespace quillet::pg {

class PgError : public DbError {
 public:
  PgError(const std::string& message, std::string sqlstate = {}, bool connection_lost = false)
      : DbError(message), sqlstate_(std::move(sqlstate)), connection_lost_(connection_lost) {}
  // The five-character SQLSTATE, or empty when the failure came before the server answered.
  const std::string& sqlstate() const { return sqlstate_; }
  // True for serialization failures (40001) and deadlocks (40P01): the transaction may be rerun.
  bool retryable() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }
  // True when the connection broke; the statement may or may not have run.
  bool connection_lost() const { return connection_lost_; }

 private:
  std::string sqlstate_;
  bool connection_lost_;
};

// One bound value: text, a whole number (sent as its decimal text) or NULL.
class Param {
 public:
  Param(std::nullopt_t) {}
  Param(std::string_view text) : value_(std::string(text)) {}
  Param(const char* text) : value_(std::string(text)) {}
  Param(const std::string& text) : value_(text) {}
  Param(const std::optional<std::string>& text) : value_(text) {}
  Param(std::int64_t number) : value_(std::to_string(number)) {}
  Param(int number) : value_(std::to_string(number)) {}
  Param(bool flag) : value_(flag ? "true" : "false") {}
  const std::optional<std::string>& value() const { return value_; }

 private:
  std::optional<std::string> value_;
};

using Params = std::vector<Param>;

// The rows of one statement; move-only, cleared on destruction.
class Result {
 public:
  explicit Result(PGresult* res = nullptr) : res_(res) {}
  ~Result();
  Result(Result&& other) noexcept : res_(other.res_) { other.res_ = nullptr; }
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int rows() const { return res_ ? PQntuples(res_) : 0; }
  int columns() const { return res_ ? PQnfields(res_) : 0; }
  // The command tag ("INSERT 0 1", "COMMIT", "ROLLBACK").
  std::string command() const { return res_ ? PQcmdStatus(res_) : ""; }
  // Rows changed by INSERT, UPDATE or DELETE.
  std::int64_t affected() const;
  bool is_null(int row, int column) const;
  // A field's text ("" for NULL); throws PgError when the row or column is out of range.
  std::string text(int row, int column) const;
  // The same text without a copy, valid while the result lives.
  std::string_view view(int row, int column) const;
  std::optional<std::string> nullable_text(int row, int column) const;
  // A field read as a whole number; throws PgError when it is not one.
  std::int64_t int64(int row, int column) const;

 private:
  void check(int row, int column) const;
  PGresult* res_;
};

class Connection {
 public:
  // Connects to `url` (a libpq URL or key=value string), waiting at most 10 s unless the URL
  // says otherwise. Throws PgError naming the host, never the password.
  explicit Connection(const std::string& url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements without parameters (schema steps, BEGIN, COMMIT).
  Result exec(std::string_view sql);
  // Runs one statement with bound parameters ($1, $2, ...).
  Result query(std::string_view sql, const Params& params = {});
  // Like query, but prepares the statement on first use on this connection and reuses it.
  Result prepared(const std::string& sql, const Params& params = {});

  // The server process serving this connection (for logs and tests).
  int backend_pid() const { return PQbackendPID(conn_); }
  PGconn* handle() const { return conn_; }

 private:
  // Reconnects when an earlier call found the connection broken; throws when it cannot.
  void ensure_open();
  Result check(PGresult* res, std::string_view what);
  PGconn* conn_ = nullptr;
  std::string url_;
  std::unordered_map<std::string, std::string> prepared_;  // SQL -> statement name
};

// `text` with any password of the URL or key=value string `url` replaced by "***".
std::string redact_password(std::string text, const std::string& url);

}  // namespace quillet::pg
