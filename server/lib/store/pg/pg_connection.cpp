/*
 * Wraps a libpq connection and the results it returns. Each way of running SQL first reopens a
 * connection known to be broken, then sends the statement and passes the raw result to
 * Connection::check, which returns an owning Result or throws PgError. Parameter values are turned
 * into C strings before that. Prepared statement names belong to one server session, so the map of
 * them is emptied whenever the connection is reset.
 */
#include "store/pg/pg_connection.h"

#include <charconv>
#include <memory>
#include <regex>

namespace quillet::pg {
namespace {

// Notices ("relation already exists, skipping") are not failures: they are not printed.
void ignore_notice(void*, const char*) {}

std::string trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// The password named in `url`, or empty when it names none or cannot be read.
std::string password_of(const std::string& url) {
  char* err = nullptr;
  // Parsing yields null for a malformed URL, so the loop below is skipped and the password stays
  // empty. The value found is percent-decoded and may differ from its spelling in the URL.
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  PQfreemem(err);
  std::string password;
  for (auto* o = opts; o && o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val) password = o->val;
  PQconninfoFree(opts);
  return password;
}

}  // namespace

std::string redact_password(std::string text, const std::string& url) {
  const std::string password = password_of(url);
  if (!password.empty())
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at))
      text.replace(at, password.size(), "***");
  // What libpq could not parse may still hold one.
  static const std::regex userinfo(R"((://[^:/@\s]*:)[^@\s]*@)");
  static const std::regex keyword(R"((password\s*=\s*)('[^']*'|\S+))", std::regex::icase);
  // The first group keeps what precedes the password: "://ann:pw@db" becomes "://ann:***@db", and
  // "password = 'a b' host=x" becomes "password = *** host=x".
  text = std::regex_replace(text, userinfo, "$1***@");
  return std::regex_replace(text, keyword, "$1***");
}

Result::~Result() {
  if (res_) PQclear(res_);
}

// Frees the result held so far, then takes the other's and leaves it null so that only one of them
// clears it. The self check keeps a result from being cleared and then lost.
Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    if (res_) PQclear(res_);
    res_ = other.res_;
    other.res_ = nullptr;
  }
  return *this;
}

std::int64_t Result::affected() const {
  // libpq gives an empty string for commands that count no rows; from_chars then leaves value at
  // 0.
  const char* n = res_ ? PQcmdTuples(res_) : "";
  std::int64_t value = 0;
  std::from_chars(n, n + std::char_traits<char>::length(n), value);
  return value;
}

void Result::check(int row, int column) const {
  if (row < 0 || row >= rows() || column < 0 || column >= columns())
    throw PgError("no field at row " + std::to_string(row) + ", column " + std::to_string(column));
}

bool Result::is_null(int row, int column) const {
  check(row, column);
  return PQgetisnull(res_, row, column) != 0;
}

std::string Result::text(int row, int column) const { return std::string(view(row, column)); }

// The view points into the libpq result and is valid only while this Result holds it. SQL NULL
// reads as an empty view, so only is_null tells the two apart.
std::string_view Result::view(int row, int column) const {
  check(row, column);
  return std::string_view(PQgetvalue(res_, row, column),
                          static_cast<size_t>(PQgetlength(res_, row, column)));
}

std::optional<std::string> Result::nullable_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

std::int64_t Result::int64(int row, int column) const {
  const std::string value = text(row, column);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole text must be a number: "12" passes, while "12.5", an empty string or a NULL field
  // throws.
  if (ec != std::errc() || end != value.data() + value.size())
    throw PgError("not a whole number: \"" + value.substr(0, 40) + "\"");
  return number;
}

Connection::Connection(const std::string& url) : url_(url) {
  // connect_timeout first: a value in the URL itself comes later and wins.
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"10", url.c_str(), nullptr};
  // The last argument lets libpq expand the URL given as dbname into its separate settings.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_) throw PgError("cannot connect to the database: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message is copied before PQfinish frees it. The destructor does not run when a
    // constructor throws, so the connection is closed here.
    const std::string message = redact_password(trimmed(PQerrorMessage(conn_)), url);
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("cannot connect to the database: " + message, "08001", true);
  }
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

void Connection::ensure_open() {
  // The status is what libpq last noticed, without asking the server. A connection that dropped
  // while idle therefore fails the next statement, and the call after that reopens it.
  if (PQstatus(conn_) == CONNECTION_OK) return;
  prepared_.clear();  // prepared statements die with their server process
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK)
    throw PgError("the database connection is lost and cannot be opened again: " +
                      redact_password(trimmed(PQerrorMessage(conn_)), url_),
                  "08006", true);
}

Result Connection::check(PGresult* raw, std::string_view what) {
  // Owning the result first frees it on the throwing path too. A null one, as when libpq runs out
  // of memory, counts as a fatal error.
  Result res(raw);
  const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY)
    return res;
  const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  const bool lost = PQstatus(conn_) != CONNECTION_OK;
  std::string message = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
  if (message.empty()) message = trimmed(PQerrorMessage(conn_));
  if (lost) message = "the database connection was lost: " + message;
  // The server's own SQLSTATE wins; without one, a lost connection reports 08006 and other
  // failures an empty code.
  throw PgError(std::string(what) + ": " + message, state ? state : (lost ? "08006" : ""), lost);
}

Result Connection::exec(std::string_view sql) {
  ensure_open();
  // PQexec accepts several statements in one string, which the parameterized calls do not, and
  // returns the last one's result. The copy supplies the NUL terminator a string_view may lack.
  return check(PQexec(conn_, std::string(sql).c_str()), "statement failed");
}

namespace {

// The C strings libpq takes; refuses NUL characters, which PostgreSQL text cannot hold and
// libpq would silently cut at.
std::vector<const char*> raw_values(const Params& params) {
  // These pointers borrow from params, which must outlive the libpq call. A null pointer sends SQL
  // NULL.
  std::vector<const char*> raw;
  raw.reserve(params.size());
  for (const Param& p : params) {
    if (p.value() && p.value()->find('\0') != std::string::npos)
      throw PgError("a text value holds a NUL character, which the database cannot store", "22021");
    raw.push_back(p.value() ? p.value()->c_str() : nullptr);
  }
  return raw;
}

}  // namespace

Result Connection::query(std::string_view sql, const Params& params) {
  const auto raw = raw_values(params);
  ensure_open();
  // The server infers the parameter types, and the final 0 asks for results as text, which
  // Result's readers parse.
  return check(PQexecParams(conn_, std::string(sql).c_str(), static_cast<int>(raw.size()), nullptr,
                            raw.data(), nullptr, nullptr, 0),
               "statement failed");
}

Result Connection::prepared(const std::string& sql, const Params& params) {
  const auto raw = raw_values(params);
  ensure_open();
  // Look up only after ensure_open, which may have cleared the map; a name found earlier would be
  // unknown to the new session.
  auto found = prepared_.find(sql);
  if (found == prepared_.end()) {
    // Names count up with the map: q1, q2 and so on. An entry is added only once the server has
    // accepted the statement, so a failed prepare leaves nothing behind.
    const std::string name = "q" + std::to_string(prepared_.size() + 1);
    check(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr), "prepare failed");
    found = prepared_.emplace(sql, name).first;
  }
  return check(PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(raw.size()),
                              raw.data(), nullptr, nullptr, 0),
               "statement failed");
}

}  // namespace quillet::pg
