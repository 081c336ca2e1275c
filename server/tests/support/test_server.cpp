#include "support/test_server.h"

#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/server_database.h"

namespace quillet::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "quillet-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  drop_server_database(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TestServer::TestServer(ServerOptions options) {
  if (options.data_dir.empty()) {
    owned_dir_ = std::make_unique<TempDir>();
    data_dir_ = owned_dir_->path();
  } else {
    data_dir_ = options.data_dir;
  }
  port_ = free_port();
  std::map<std::string, std::string> env = {
      {"SINGLE_USER_MODE", options.single_user ? "true" : "false"},
      {"HOST", "127.0.0.1"},
      {"PORT", std::to_string(port_)},
      {"DATA_DIR", data_dir_.string()},
      {"PUBLIC_DIR", QUILLET_PUBLIC_SRC_DIR},
      {"FFMPEG_BIN", "/usr/bin/ffmpeg"},
  };
  if (const auto url = server_database_url(data_dir_)) env["QUILLET_DATABASE_URL"] = *url;
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (!env.count(s.substr(0, s.find('=')))) entries.push_back(s);
  }
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : entries) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    char* argv[] = {const_cast<char*>(QUILLET_SERVER_BIN), nullptr};
    ::execve(QUILLET_SERVER_BIN, argv, envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!port_accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("quillet-server exited during start-up");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill();
      throw std::runtime_error("quillet-server did not listen within 10 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::unique_ptr<Db> TestServer::open_db() const { return open_server_database(data_dir_); }

TestServer::~TestServer() {
  kill();
}

void TestServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int TestServer::stop_with(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<TestServer::Client> TestServer::client() {
  return std::make_unique<Client>(port_);
}

TestServer::Client::Client(int port) : http_("127.0.0.1", port) {
  http_.set_read_timeout(60, 0);
  http_.set_write_timeout(60, 0);
}

TestServer::Client::Client(httplib::Client http) : http_(std::move(http)) {}

httplib::Headers TestServer::Client::headers() const {
  httplib::Headers h;
  if (!cookie.empty()) h.emplace("Cookie", cookie);
  return h;
}

void TestServer::Client::keep_cookie(const httplib::Result& r) {
  if (!r) return;
  const auto range = r->headers.equal_range("Set-Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string pair = it->second.substr(0, it->second.find(';'));
    const auto eq = pair.find('=');
    cookie = (eq != std::string::npos && eq + 1 < pair.size()) ? pair : "";
  }
}

httplib::Result TestServer::Client::get(const std::string& path) {
  auto r = http_.Get(path, headers());
  keep_cookie(r);
  return r;
}

httplib::Result TestServer::Client::post(const std::string& path, const json& body) {
  auto r = http_.Post(path, headers(), body.dump(), "application/json");
  keep_cookie(r);
  return r;
}

httplib::Result TestServer::Client::put(const std::string& path, const json& body) {
  auto r = http_.Put(path, headers(), body.dump(), "application/json");
  keep_cookie(r);
  return r;
}

httplib::Result TestServer::Client::del(const std::string& path) {
  auto r = http_.Delete(path, headers());
  keep_cookie(r);
  return r;
}

httplib::Result TestServer::Client::post_raw(const std::string& path, const std::string& body,
                                             const std::string& content_type) {
  auto r = http_.Post(path, headers(), body, content_type);
  keep_cookie(r);
  return r;
}

httplib::Result TestServer::Client::upload(const std::string& path, const std::string& data,
                                           const std::string& filename,
                                           const std::string& content_type) {
  httplib::MultipartFormDataItems items = {{"file", data, filename, content_type}};
  auto r = http_.Post(path, headers(), items);
  keep_cookie(r);
  return r;
}

std::string raw_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

int raw_status(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

json body_json(const httplib::Result& r) {
  if (!r) return nullptr;
  return json::parse(r->body, nullptr, false);
}

std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quillet::test
