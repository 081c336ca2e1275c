/*
 * Chooses the engine from the environment and, on PostgreSQL, keeps a process-wide map from data
 * folder to database name. The first request for a folder creates its database and later ones get
 * the same, so a server restarted there finds its data; dropping removes the entry and then the
 * database.
 */
#include "support/server_database.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "store/pg/pg_connection.h"

namespace quillet::test {
namespace {

struct Databases {
  std::mutex lock;
  std::map<std::filesystem::path, std::string> names;  // DATA_DIR -> database name
};

Databases& databases() {
  static Databases all;
  return all;
}

// The URL `admin` with its database name replaced by `name`.
std::string url_with_database(const std::string& admin, const std::string& name) {
  const size_t query = admin.find('?');
  const size_t slash = admin.rfind('/', query);
  return admin.substr(0, slash + 1) + name + (query == std::string::npos ? "" : admin.substr(query));
}

}  // namespace

std::optional<std::string> test_pg_admin_url() {
  // A URL given directly wins over the state folder; empty variables count as unset.
  if (const char* url = std::getenv("QUILLET_TEST_PG_ADMIN_URL"); url && *url) return url;
  const char* state = std::getenv("QUILLET_TEST_PG_STATE_DIR");
  if (!state || !*state) return std::nullopt;
  std::ifstream in(std::string(state) + "/url");
  std::string url;
  if (!std::getline(in, url) || url.empty())
    throw std::runtime_error(std::string("no PostgreSQL cluster runs for the tests in ") + state);
  return url;
}

std::optional<std::string> server_database_url(const std::filesystem::path& dir) {
  const auto admin = test_pg_admin_url();
  if (!admin) return std::nullopt;
  auto& all = databases();
  // Held while the database is created, so two threads asking for one folder cannot create two.
  std::lock_guard<std::mutex> guard(all.lock);
  auto it = all.names.find(dir);
  if (it == all.names.end()) {
    std::random_device rd;
    const std::string name = "qt_" + std::to_string(rd()) + "_" + std::to_string(rd());
    pg::Connection(*admin).exec("CREATE DATABASE " + name);  // the name is ours: digits and "qt_"
    // Recorded only after the creation succeeded; if it throws, the next call tries again.
    it = all.names.emplace(dir, name).first;
  }
  return url_with_database(*admin, it->second);
}

void drop_server_database(const std::filesystem::path& dir) {
  std::string name;
  {
    auto& all = databases();
    std::lock_guard<std::mutex> guard(all.lock);
    const auto it = all.names.find(dir);
    if (it == all.names.end()) return;
    name = it->second;
    // The entry goes under the lock, but the drop runs after it is released, so other folders need
    // not wait.
    all.names.erase(it);
  }
  try {
    pg::Connection(*test_pg_admin_url()).exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
}

std::unique_ptr<Db> open_server_database(const std::filesystem::path& dir) {
  if (const auto url = server_database_url(dir)) return Db::postgres(*url);
  return std::make_unique<Db>(dir / "quillet.db");
}

}  // namespace quillet::test
