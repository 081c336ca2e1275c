#include "transport/server.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include "transport/session.h"

namespace quillet {

using namespace transport;

struct HttpServer::Core {
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer pause{io};
  Shared shared;
  std::atomic<bool> running{false};

  Core(const Router& router, TransportLimits limits) : shared(router, limits) {}

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {  // out of descriptors or memory: wait a moment instead of spinning
        pause.expires_after(std::chrono::milliseconds(50));
        pause.async_wait([this](beast::error_code) { accept(); });
        return;
      }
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
  tcp::resolver resolver(core_->io);
  const auto endpoints = resolver.resolve(
      host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) throw std::runtime_error("cannot resolve " + host);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  auto& acceptor = core_->acceptor;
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
  net::post(core_->io, [core = core_.get()] {
    beast::error_code ignored;
    core->acceptor.close(ignored);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (core_->shared.active.load() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  core_->io.stop();
}

void HttpServer::run() {
  core_->accept();
  core_->running = true;
  std::vector<std::thread> threads;
  for (int i = 1; i < core_->shared.limits.io_threads; ++i)
    threads.emplace_back([this] { core_->io.run(); });
  core_->io.run();
  for (auto& t : threads) t.join();
  core_->running = false;
}

}  // namespace quillet
