// Several quillet-server instances over one PostgreSQL database and one media folder, behind a
// real nginx running the packaged site (support/cluster.sh does the work; this is its C++ view).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace quillet::test {

// A request as nginx logged it.
struct LoggedRequest {
  int status = 0;
  std::string method;
  std::string uri;
  std::string upstream;  // the instance that answered ("127.0.0.1:PORT"), after any that failed
};

struct ClusterOptions {
  int instances = 3;
  std::map<std::string, std::string> env;  // settings for every instance (WHISPER_BIN, ...)
};

class Cluster {
 public:
  // Starts the database, the instances together and nginx; throws std::runtime_error with the
  // harness's own words when any of them does not start.
  explicit Cluster(ClusterOptions options = {});
  ~Cluster();  // stops everything and drops the database
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  int size() const { return static_cast<int>(ports_.size()); }
  // A client of nginx over TLS, as a browser would be; `from` binds it to that loopback address
  // (127.0.0.2, ...) to play another person.
  std::unique_ptr<TestServer::Client> front(const std::string& from = "") const;
  // A client of instance `i` itself, past nginx; `from` as above.
  std::unique_ptr<TestServer::Client> instance(int i, const std::string& from = "") const;
  int port(int i) const { return ports_.at(static_cast<size_t>(i)); }
  pid_t pid(int i) const;  // the process of instance `i` now

  void kill(int i);     // SIGKILL, as a crash would end it
  void restart(int i);  // starts it again on its port and scratch folder; waits until it listens

  const std::string& database_url() const { return database_url_; }
  std::filesystem::path media_dir() const { return state_.path() / "media"; }
  // The requests nginx has logged so far, oldest first (a request is logged just after its answer).
  std::vector<LoggedRequest> access_log() const;
  // Requests number `from` to `from + count` of the log, waiting up to 2 s for them to be logged.
  std::vector<LoggedRequest> logged(size_t from, size_t count) const;
  // The address nginx knows instance `i` by ("127.0.0.1:PORT").
  std::string upstream(int i) const { return "127.0.0.1:" + std::to_string(port(i)); }

 private:
  void run(const std::string& args) const;

  TempDir state_;
  std::vector<int> ports_;
  int front_port_ = 0;
  std::string database_url_;
};

// Waits up to `limit` for `holds` to answer true; answers whether it did.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Answers the rows of `sql` on `url`, each row's fields joined by '|' (psql's unaligned form).
std::vector<std::string> psql_rows(const std::string& url, const std::string& sql);

}  // namespace quillet::test
