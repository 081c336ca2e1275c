/*
 * Gives each thread its own connection per URL, opened on first use, so threads need no lock
 * between them.
 */
#include "store/pg/pg_per_thread.h"

#include <memory>
#include <unordered_map>

namespace quillet::pg {

Connection& thread_connection(const std::string& url) {
  thread_local std::unordered_map<std::string, std::unique_ptr<Connection>> connections;
  auto& conn = connections[url];
  if (!conn) conn = std::make_unique<Connection>(url);
  return *conn;
}

}  // namespace quillet::pg
