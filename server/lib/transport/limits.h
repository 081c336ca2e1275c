// What the transport allows a connection: deadlines, minimum rates, sizes and thread counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/forwarded.h"

namespace quillet {

struct TransportLimits {
  int header_seconds = 10;       // from a request's first byte to the end of its header
  int idle_seconds = 15;         // a kept-alive connection may wait this long for a request
  int rate_window_seconds = 10;  // bodies and answers must move min_rate bytes/s per window
  std::uint64_t min_rate = 1024;
  size_t max_header_bytes = 16 * 1024;
  int max_connections = 4096;
  std::uint64_t buffered_budget = 512ull * 1024 * 1024;  // bodies held in memory, all requests
  int workers = 16;                                      // handlers of buffered requests
  int stream_workers = 16;  // body-streaming handlers and content writers
  int io_threads = 2;
  std::vector<IpNetwork> trusted_proxies;  // peers whose X-Forwarded-For names the client
};

}  // namespace quillet
