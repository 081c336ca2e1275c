// The database a test server runs on: SQLite in its DATA_DIR, or, when the environment names a
// PostgreSQL cluster for the tests, a fresh database of that cluster for each DATA_DIR (kept while
// servers come and go on that folder, dropped when its TempDir is removed).
//   QUILLET_TEST_PG_ADMIN_URL  a libpq URL of the cluster that may create databases, or
//   QUILLET_TEST_PG_STATE_DIR  the folder where support/pg_cluster.sh wrote that URL (ctest).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/db.h"

namespace quillet::test {

// The cluster's URL when the tests run on PostgreSQL; nothing on SQLite.
std::optional<std::string> test_pg_admin_url();

// The URL of the database the server on DATA_DIR `dir` uses, created on the first call; nothing on
// SQLite. Throws std::runtime_error when the cluster refuses.
std::optional<std::string> server_database_url(const std::filesystem::path& dir);

// Drops the database made for `dir`, if any (its servers should be gone).
void drop_server_database(const std::filesystem::path& dir);

// A connection of the test's own to the database of the server on `dir`, on either engine.
std::unique_ptr<Db> open_server_database(const std::filesystem::path& dir);

}  // namespace quillet::test
