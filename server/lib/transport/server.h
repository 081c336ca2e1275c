// The HTTP/1.1 transport: an event-driven core (Asio) reads requests and writes answers without
// holding a thread per connection; handlers run on a worker pool (those that answer from memory
// right on the network thread), body-streaming handlers and content writers on a pool of their
// own, so slow or idle connections never take the workers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/limits.h"
#include "transport/router.h"

namespace quillet {

class HttpServer {
 public:
  HttpServer(const Router& router, TransportLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (0: a free port); answers the port, throws std::runtime_error when the
  // address cannot be bound.
  int bind(const std::string& host, int port);
  // Serves until stop().
  void run();
  // Whether run() is accepting connections.
  bool is_running() const;
  // From any thread: stops accepting, lets the requests in progress finish (at most 10 s), then
  // makes run() return.
  void stop();

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace quillet
