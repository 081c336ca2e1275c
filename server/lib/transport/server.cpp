/*
 * Accepts TCP connections and spreads them over several single-threaded event loops. The acceptor
 * and its retry timer live on the first loop; a session's socket belongs to the next loop in turn,
 * and its later steps run there. The calls go in order: bind opens the port, run starts accepting
 * and blocks on the threads, and stop, called from another thread, makes run return. Two shared
 * counters steer this: connections caps admission, and active tells stop when the requests in
 * progress are done.
 */
#include "transport/server.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "transport/session.h"

namespace quillet {

using namespace transport;

// One io_context per network thread, each run by that thread alone: a connection lives on one of
// them (handed out in turn), so its operations never need a lock or wake another network thread.
struct HttpServer::Core {
  using Guard = net::executor_work_guard<net::io_context::executor_type>;
  std::vector<std::unique_ptr<net::io_context>> ios;
  std::vector<Guard> guards;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> pause;
  size_t next = 0;
  Shared shared;
  std::atomic<bool> running{false};

  Core(const Router& router, TransportLimits limits) : shared(router, limits) {
    // A setting of 0 or less still gives one loop, which the acceptor needs as ios[0].
    for (int i = 0; i < std::max(1, limits.io_threads); ++i) {
      ios.push_back(std::make_unique<net::io_context>(1));
      // Keeps run() from returning while a loop has no connections; sockets given to it later
      // would otherwise hang.
      guards.push_back(net::make_work_guard(*ios.back()));
    }
    acceptor = std::make_unique<tcp::acceptor>(*ios[0]);
    pause = std::make_unique<net::steady_timer>(*ios[0]);
  }

  void accept() {
    net::io_context& home = *ios[next++ % ios.size()];
    acceptor->async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {  // out of descriptors or memory: wait a moment instead of spinning
        pause->expires_after(std::chrono::milliseconds(50));
        pause->async_wait([this](beast::error_code) { accept(); });
        return;
      }
      // The count is kept by Session's constructor and destructor; a connection over the limit is
      // closed without an answer.
      if (shared.connections.load() >= shared.limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), shared)->start();
      }
      accept();
    });
  }
};

HttpServer::HttpServer(const Router& router, TransportLimits limits)
    : core_(std::make_unique<Core>(router, limits)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
  beast::error_code ec;
  tcp::resolver resolver(*core_->ios[0]);
  const auto endpoints = resolver.resolve(
      host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) throw std::runtime_error("cannot resolve " + host);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  auto& acceptor = *core_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                             ec.message());
  return acceptor.local_endpoint().port();
}

bool HttpServer::is_running() const {
  return core_->running.load();
}

void HttpServer::stop() {
  // An acceptor is not thread-safe, so it is closed on its own loop; the pending accept then ends
  // with operation_aborted, which ends the accept chain.
  net::post(*core_->ios[0], [core = core_.get()] {
    beast::error_code ignored;
    core->acceptor->close(ignored);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Idle kept-alive connections are not counted in active, so they do not delay the stop.
  while (core_->shared.active.load() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& io : core_->ios) io->stop();
}

void HttpServer::run() {
  core_->accept();
  core_->running = true;
  std::vector<std::thread> threads;
  for (auto& io : core_->ios)
    threads.emplace_back([io = io.get()] {
      mark_network_thread();
      io->run();
    });
  for (auto& t : threads) t.join();
  core_->running = false;
}

}  // namespace quillet
