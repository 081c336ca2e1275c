// SQLite's placeholders turned into PostgreSQL's: literals, quoted names and comments are left as
// they are; bad numbers are refused; any text ends in bounded time.
#include <gtest/gtest.h>

#include <string>

#include "store/db.h"

namespace quillet {
namespace {

TEST(Placeholders, RewrittenOutsideLiteralsAndComments) {
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"WHERE a = ? AND b = ?", "WHERE a = $1 AND b = $2"},
      {"WHERE a = ?2 OR b = ?1 OR c = ?2", "WHERE a = $2 OR b = $1 OR c = $2"},
      {"VALUES (?1, ?2, ?3, ?3)", "VALUES ($1, $2, $3, $3)"},
      {"a = ?3, b = ?", "a = $3, b = $4"},  // a bare ? follows the largest number so far
      {"x = '?' AND y = ?", "x = '?' AND y = $1"},
      {"x = 'it''s ?' AND y = ?", "x = 'it''s ?' AND y = $1"},
      {"\"odd?name\" = ?", "\"odd?name\" = $1"},
      {"a = ? -- why?\nAND b = ?", "a = $1 -- why?\nAND b = $2"},
      {"a = ? /* ?1 ? */ AND b = ?", "a = $1 /* ?1 ? */ AND b = $2"},
      {"x = 'never closed ?", "x = 'never closed ?"},
      {"a = ? -- to the end ?", "a = $1 -- to the end ?"},
      {"/* unclosed ? ", "/* unclosed ? "},
      {"?", "$1"},
      {"??", "$1$2"},
      {"?32766", "$32766"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(postgres_placeholders(c.sql), c.want);
  }
}

TEST(Placeholders, NumbersOutOfRangeAreRefused) {
  for (const char* sql : {"a = ?0", "a = ?32767", "a = ?99999999999999999999", "?00"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(postgres_placeholders(sql), DbError);
  }
}

TEST(Placeholders, LongHostileTextsEndQuickly) {
  for (const std::string& sql : {std::string(1 << 20, '?').substr(0, 30000), std::string(1 << 20, '\''),
                                 std::string(1 << 20, '-'), "/*" + std::string(1 << 20, '*')}) {
    const std::string out = postgres_placeholders(sql);
    EXPECT_GE(out.size(), sql.size());
  }
}

}  // namespace
}  // namespace quillet
