// Raw loopback connections for requests an HTTP client would never send, and readers of the
// answers that come back.
#pragma once

#include <string>

namespace quillet::test {

class RawSocket {
 public:
  explicit RawSocket(int port);
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // Sends all of `bytes` (ignoring a connection the server already closed).
  void send(const std::string& bytes);
  // Reads until the server closes the connection (true) or 30 s pass without it (false).
  bool closed_by_server();

 private:
  int fd_ = -1;
};

// How many complete HTTP answers `bytes` holds, one after another.
size_t count_answers(const std::string& bytes);
// The value of header `name` in the first answer of `bytes`, or "".
std::string header_of(const std::string& bytes, const std::string& name);

}  // namespace quillet::test
