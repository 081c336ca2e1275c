// Starts the real quillet-server binary on a free loopback port with a temporary DATA_DIR.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "store/db.h"

namespace quillet::test {

using json = nlohmann::json;

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int free_port();

struct ServerOptions {
  bool single_user = true;
  std::filesystem::path data_dir;          // empty: a temporary one owned by the server
  std::map<std::string, std::string> env;  // extra variables (QUILLET_*, WHISPER_BIN, ...)
};

class TestServer {
 public:
  // Spawns the server and waits (up to 10 s) until it accepts connections; throws on failure.
  explicit TestServer(ServerOptions options = {});
  ~TestServer();  // SIGKILLs the server
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  pid_t pid() const { return pid_; }
  // A connection of the test's own to the server's database (SQLite or PostgreSQL).
  std::unique_ptr<Db> open_db() const;
  void kill();  // SIGKILL and reap; safe to call twice
  // Sends `signal` and waits (up to 30 s, then SIGKILL) for the end; the exit status, or 128 plus
  // the signal that ended it.
  int stop_with(int signal);

  // A client bound to this server, keeping its cookies (so a login sticks).
  class Client;
  std::unique_ptr<Client> client();

 private:
  std::unique_ptr<TempDir> owned_dir_;
  std::filesystem::path data_dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// HTTP client that remembers the session cookie and sends JSON the way the pages do.
class TestServer::Client {
 public:
  explicit Client(int port);
  // A client over a connection set up elsewhere (TLS, a bound source address).
  explicit Client(httplib::Client http);
  httplib::Result get(const std::string& path);
  httplib::Result post(const std::string& path, const json& body = json::object());
  httplib::Result put(const std::string& path, const json& body);
  httplib::Result del(const std::string& path);
  httplib::Result post_raw(const std::string& path, const std::string& body,
                           const std::string& content_type);
  // One multipart part "file" with `filename` and `content_type`.
  httplib::Result upload(const std::string& path, const std::string& data,
                         const std::string& filename, const std::string& content_type);
  httplib::Client& raw() { return http_; }
  std::string cookie;

 private:
  httplib::Headers headers() const;
  void keep_cookie(const httplib::Result& r);
  httplib::Client http_;
};

// Sends `request` byte for byte on a new loopback connection and answers everything the server
// wrote back until it closed (for requests an HTTP client would normalise or refuse to send).
std::string raw_exchange(int port, const std::string& request);
// The status code of a raw answer ("HTTP/1.1 404 ..." -> 404), 0 when there is none.
int raw_status(const std::string& answer);

// Parses a response body as JSON (null when it is not JSON).
json body_json(const httplib::Result& r);

// Reads a whole file (test fixtures).
std::string read_file(const std::filesystem::path& file);

// What `cmd`, run by the shell, prints on standard output (the PDF tools of the export tests).
std::string command_output(const std::string& cmd);

}  // namespace quillet::test
