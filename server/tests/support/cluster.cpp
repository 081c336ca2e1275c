/*
 * Runs a cluster by calling cluster.sh through the shell and reading the files it leaves in the
 * state folder. The constructor starts everything, then takes the ports and the database URL from
 * those files; kill, restart and the destructor name the same folder to the script again. Clients
 * connect over HTTP directly, without the script, and the log readers parse nginx's access.log
 * from the folder. The polling and psql helpers at the end stand on their own.
 */
#include "support/cluster.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef QUILLET_PG_STATE_DIR
#define QUILLET_PG_STATE_DIR ""
#endif

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(QUILLET_TEST_DATA_DIR) / ".." / "support" / "cluster.sh";

// Wraps `text` in single quotes for the shell.
std::string quoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
  // and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A missing or empty file gives "", which makes std::stoi throw in the callers that expect a
// number.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

Cluster::Cluster(ClusterOptions options) {
  std::string args = "start " + quoted(state_.path()) + " " + std::to_string(options.instances);
  for (const auto& [name, value] : options.env) args += " " + quoted(name + "=" + value);
  try {
    run(args);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so whatever was started
    // before the failure is stopped here.
    run("stop " + quoted(state_.path()));
    throw;
  }
  // Ports are added in instance order, because port(i) uses the instance number as the index.
  for (int i = 0; i < options.instances; ++i)
    ports_.push_back(std::stoi(first_line(state_.path() / ("instance-" + std::to_string(i)) / "port")));
  front_port_ = std::stoi(first_line(state_.path() / "front_port"));
  database_url_ = first_line(state_.path() / "database_url");
}

Cluster::~Cluster() {
  // An exception leaving a destructor would end the whole test program, so a failed stop is
  // dropped.
  try {
    run("stop " + quoted(state_.path()));
  } catch (const std::exception&) {
  }
}

void Cluster::run(const std::string& args) const {
  // The assignments before bash set variables for this one command only. Errors are merged into
  // the output so that the exception below can quote them.
  const std::string command = "QUILLET_SERVER_BIN=" + quoted(QUILLET_SERVER_BIN) +
                              " QUILLET_PG_STATE_DIR=" + quoted(QUILLET_PG_STATE_DIR) +
                              " CLUSTER_OWNER=" + std::to_string(::getpid()) + " bash " +
                              quoted(kScript) + " " + args + " 2>&1";
  std::string output;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("could not run " + kScript.string());
  char buf[4096];
  // Reads to the end before pclose, so the script cannot block on a full pipe.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = ::pclose(p);
  // pclose gives a wait status, not an exit code, so a script ended by a signal counts as failed
  // too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cluster.sh " + args + " failed: " + output);
}

std::unique_ptr<TestServer::Client> Cluster::front(const std::string& from) const {
  httplib::Client http("https://localhost:" + std::to_string(front_port_));
  http.set_ca_cert_path((state_.path() / "cert.pem").c_str());
  http.enable_server_certificate_verification(true);
  http.set_hostname_addr_map({{"localhost", "127.0.0.1"}});
  if (!from.empty()) http.set_interface(from);
  http.set_read_timeout(60, 0);
  http.set_write_timeout(60, 0);
  return std::make_unique<TestServer::Client>(std::move(http));
}

std::unique_ptr<TestServer::Client> Cluster::instance(int i, const std::string& from) const {
  httplib::Client http("127.0.0.1", port(i));
  if (!from.empty()) http.set_interface(from);
  http.set_read_timeout(60, 0);
  http.set_write_timeout(60, 0);
  return std::make_unique<TestServer::Client>(std::move(http));
}

// Read from the file on each call and not kept, since a restart gives the instance a new process.
pid_t Cluster::pid(int i) const {
  return std::stoi(first_line(state_.path() / ("instance-" + std::to_string(i)) / "pid"));
}

void Cluster::kill(int i) {
  run("kill " + quoted(state_.path()) + " " + std::to_string(i));
}

void Cluster::restart(int i) {
  run("restart " + quoted(state_.path()) + " " + std::to_string(i));
}

std::vector<LoggedRequest> Cluster::access_log() const {
  std::ifstream in(state_.path() / "access.log");
  std::vector<LoggedRequest> requests;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LoggedRequest r;
    fields >> r.status >> r.method >> r.uri;
    // Extraction splits at blanks only, so a comma stays on the address before it; each address
    // read replaces the last one.
    for (std::string tried; fields >> tried;) r.upstream = tried;  // "A, B": B answered
    if (!r.upstream.empty() && r.upstream.back() == ',') r.upstream.pop_back();
    requests.push_back(r);
  }
  return requests;
}

std::vector<LoggedRequest> Cluster::logged(size_t from, size_t count) const {
  std::vector<LoggedRequest> log;
  // Each poll reads the whole log again into `log`. The result of the wait is not needed, because
  // the size check below decides.
  eventually([&] { return (log = access_log()).size() >= from + count; });
  if (log.size() < from + count) throw std::runtime_error("nginx did not log the requests");
  return {log.begin() + static_cast<long>(from), log.begin() + static_cast<long>(from + count)};
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  // The condition is tested before the clock, so it runs at least once even with a limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> psql_rows(const std::string& url, const std::string& sql) {
  std::istringstream out(
      command_output("psql " + quoted(url) + " -qAt -v ON_ERROR_STOP=1 -c " + quoted(sql)));
  std::vector<std::string> rows;
  // One line is one row, so a value that contains a newline would come back as two.
  for (std::string line; std::getline(out, line);) rows.push_back(line);
  return rows;
}

}  // namespace quillet::test
