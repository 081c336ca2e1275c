/*
 * Gives each test a database of its own by connecting to the cluster's URL, creating a randomly
 * named one and keeping its URL. The destructor connects to the cluster again to drop it.
 */
#include "support/pg_database.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "store/pg/pg_connection.h"

#ifndef QUILLET_PG_STATE_DIR
#define QUILLET_PG_STATE_DIR ""
#endif

namespace quillet::test {
namespace {

// The cluster's URL (of its database quillet_test), as pg_cluster.sh wrote it.
std::string cluster_url() {
  std::ifstream in(std::string(QUILLET_PG_STATE_DIR) + "/url");
  std::string url;
  if (!std::getline(in, url) || url.empty())
    throw std::runtime_error(
        "no PostgreSQL cluster runs for the tests: run them with ctest (-R pg), or start one "
        "with server/tests/support/pg_cluster.sh start " QUILLET_PG_STATE_DIR);
  return url;
}

}  // namespace

std::string PgDatabase::url_of(const std::string& database) {
  std::string url = cluster_url();
  return url.substr(0, url.rfind('/') + 1) + database;
}

PgDatabase::PgDatabase() {
  std::random_device rd;
  name_ = "t_" + std::to_string(rd()) + "_" + std::to_string(rd());
  pg::Connection admin(cluster_url());
  admin.exec("CREATE DATABASE " + name_);  // the name is ours: digits and "t_"
  url_ = url_of(name_);
}

PgDatabase::~PgDatabase() {
  try {
    pg::Connection admin(cluster_url());
    // FORCE ends connections still open to the database, which would otherwise make the drop fail.
    admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
}

}  // namespace quillet::test
