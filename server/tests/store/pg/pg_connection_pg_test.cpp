// The libpq layer against a real PostgreSQL: connection failures, statement errors, bound values
// that no text can turn into SQL, and a connection lost under a running server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/pg/pg_connection.h"
#include "support/pg_database.h"

namespace quillet::pg {
namespace {

using test::PgDatabase;

std::string free_closed_port_url(const std::string& rest) {
  return "postgresql://ana:s3cretpw@127.0.0.1:1/" + rest;  // nothing listens on port 1
}

TEST(PgConnection, BadAddressesFailClearlyWithoutThePassword) {
  PgDatabase db;
  const std::string cluster = PgDatabase::url_of("quillet_test");
  const std::string host_port = cluster.substr(0, cluster.rfind('/'));
  const std::vector<std::string> urls = {
      free_closed_port_url("quillet"),
      host_port + "/no_such_database?password=s3cretpw",
      "postgresql://ana:s3cretpw@[::1",
      "postgresql://ana:s3cretpw@127.0.0.1:1/x?nonsense=1",
      "host=127.0.0.1 port=1 password=s3cretpw dbname=x",
      "host=127.0.0.1 password='s3cretpw' = =",
      "",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    try {
      Connection conn(url.empty() ? "host=/nonexistent-folder" : url);
      ADD_FAILURE() << "connected";
    } catch (const PgError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("cannot connect to the database: ", 0), 0u) << message;
      EXPECT_EQ(message.find("s3cretpw"), std::string::npos) << message;
      EXPECT_GT(message.size(), std::string("cannot connect to the database: ").size());
      EXPECT_TRUE(e.connection_lost());
    }
  }
}

TEST(PgConnection, PasswordsAreRedactedFromMessages) {
  const struct {
    std::string url, text, expected;
  } cases[] = {
      {"postgresql://ana:pw9@h/db", "failed for postgresql://ana:pw9@h/db", "failed for postgresql://ana:***@h/db"},
      {"host=h password=pw9", "bad: password=pw9 x", "bad: password=*** x"},
      {"host=h password='p w'", "near password='p w'", "near password=***"},
      {"postgresql://h/db?password=zz7", "said zz7 twice: zz7", "said *** twice: ***"},
      {"not = a url", "nothing secret", "nothing secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_password(c.text, c.url), c.expected) << c.url;
}

TEST(PgConnection, StatementErrorsCarryTheirStateAndLeaveTheConnectionUsable) {
  PgDatabase db;
  Connection conn(db.url());
  conn.exec("CREATE TABLE t (name TEXT PRIMARY KEY, n INTEGER)");
  conn.query("INSERT INTO t VALUES ($1, $2)", {"ana", 1});
  const struct {
    std::string sql;
    Params params;
    std::string state;
  } cases[] = {
      {"SELEC 1", {}, "42601"},
      {"SELECT * FROM no_such_table", {}, "42P01"},
      {"INSERT INTO t VALUES ($1, $2)", {"ana", 2}, "23505"},
      {"INSERT INTO t VALUES ($1, $2)", {std::nullopt, 2}, "23502"},
      {"SELECT $1::integer", {"twelve"}, "22P02"},
      {"SELECT $1::integer", {"99999999999"}, "22003"},
      {"SELECT $1::text", {std::string("\xff\xfe", 2)}, "22021"},
      {"SELECT $1::text", {std::string("a\0b", 3)}, "22021"},
      {"SELECT $1, $2", {"only one"}, "08P01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    for (bool prepared : {false, true}) {
      try {
        prepared ? conn.prepared(c.sql, c.params) : conn.query(c.sql, c.params);
        ADD_FAILURE() << "no error";
      } catch (const PgError& e) {
        EXPECT_EQ(e.sqlstate(), c.state) << e.what();
        EXPECT_FALSE(e.connection_lost());
        EXPECT_FALSE(e.retryable());
      }
      EXPECT_EQ(conn.query("SELECT count(*) FROM t").int64(0, 0), 1);
    }
  }
}

TEST(PgConnection, BoundValuesComeBackAsTheyWentIn) {
  PgDatabase db;
  Connection conn(db.url());
  conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  const std::vector<std::optional<std::string>> values = {
      "'; DROP TABLE t; --", "$1", "\\' OR 1=1 --", "E'\\x00'", "São João — 😀 ç", "",
      std::nullopt, std::string(1 << 20, 'x'), "line\nbreak\ttab",
  };
  for (size_t i = 0; i < values.size(); ++i)
    conn.prepared("INSERT INTO t (id, v) VALUES ($1, $2)", {static_cast<int>(i), values[i]});
  const Result rows = conn.query("SELECT id, v FROM t ORDER BY id");
  ASSERT_EQ(rows.rows(), static_cast<int>(values.size()));
  for (int r = 0; r < rows.rows(); ++r) EXPECT_EQ(rows.nullable_text(r, 1), values[size_t(r)]) << r;
}

TEST(PgConnection, ReadingFieldsThatAreNotThereOrNotNumbersThrows) {
  PgDatabase db;
  Connection conn(db.url());
  const Result res = conn.query("SELECT 'abc', '12x', '', NULL::text, '-9223372036854775808'");
  EXPECT_THROW(res.text(1, 0), PgError);
  EXPECT_THROW(res.text(0, 5), PgError);
  EXPECT_THROW(res.text(-1, 0), PgError);
  for (int column : {0, 1, 2, 3}) EXPECT_THROW(res.int64(0, column), PgError) << column;
  EXPECT_EQ(res.int64(0, 4), INT64_MIN);
  EXPECT_TRUE(res.is_null(0, 3));
  EXPECT_EQ(res.nullable_text(0, 3), std::nullopt);
}

TEST(PgConnection, ALostConnectionIsReportedThenOpenedAgain) {
  PgDatabase db;
  Connection conn(db.url());
  Connection other(db.url());
  EXPECT_EQ(conn.prepared("SELECT $1::integer + 1", {41}).int64(0, 0), 42);
  other.query("SELECT pg_terminate_backend($1)", {conn.backend_pid()});
  try {
    conn.query("SELECT 1");
    ADD_FAILURE() << "the lost connection went unnoticed";
  } catch (const PgError& e) {
    EXPECT_TRUE(e.connection_lost()) << e.what();
    EXPECT_NE(std::string(e.what()).find("connection"), std::string::npos) << e.what();
  }
  // The next call reconnects, and prepares its statement again on the new session.
  EXPECT_EQ(conn.prepared("SELECT $1::integer + 1", {1}).int64(0, 0), 2);
}

}  // namespace
}  // namespace quillet::pg
