// A fresh PostgreSQL database for one test on the cluster that support/pg_cluster.sh started
// (ctest starts it for every test of server_pg_tests); dropped on destruction.
#pragma once

#include <string>

namespace quillet::test {

class PgDatabase {
 public:
  // Creates the database; throws std::runtime_error when no cluster runs.
  PgDatabase();
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // The libpq URL of this database.
  const std::string& url() const { return url_; }
  // The cluster's URL with another database name.
  static std::string url_of(const std::string& database);

 private:
  std::string name_;
  std::string url_;
};

}  // namespace quillet::test
