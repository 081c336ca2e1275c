/*
 * Sends bytes as they are over a loopback TCP connection and waits for the server to close it. The
 * readers below work on text already received: they step from answer to answer by header block and
 * body length, and stop at the first incomplete one.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace quillet::test {

RawSocket::RawSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

RawSocket::RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) {
  // Leaves the moved-from object without a descriptor, so it is closed only once.
  other.fd_ = -1;
}

void RawSocket::send(const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

bool RawSocket::closed_by_server() {
  timeval timeout{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return true;
    // A reset counts as closed; a timeout does not. The 30 s start again with each recv, so they
    // measure silence, not total time.
    if (n < 0) return errno == ECONNRESET;
  }
}

namespace {

// The header block of the answer at `at` ("" when incomplete); moves `at` past it.
std::string header_block(const std::string& bytes, size_t& at) {
  const auto end = bytes.find("\r\n\r\n", at);
  if (end == std::string::npos || bytes.compare(at, 5, "HTTP/") != 0) return "";
  // Keeps the line end of the last header, which value_in needs to find where that line stops.
  std::string block = bytes.substr(at, end + 2 - at);
  at = end + 4;
  return block;
}

std::string value_in(const std::string& block, const std::string& name) {
  size_t pos = block.find("\r\n");
  while (pos != std::string::npos && pos + 2 < block.size()) {
    const size_t start = pos + 2;
    const size_t eol = block.find("\r\n", start);
    const std::string line = block.substr(start, eol - start);
    const auto colon = line.find(':');
    // Comparing lengths first makes the whole name match, so "Content" does not find
    // "Content-Length".
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0)
      return line.substr(line.find_first_not_of(' ', colon + 1));
    pos = eol;
  }
  return "";
}

// Skips a chunked body at `at`; false when it is incomplete.
bool skip_chunked(const std::string& bytes, size_t& at) {
  while (true) {
    const auto eol = bytes.find("\r\n", at);
    if (eol == std::string::npos) return false;
    const size_t size = std::strtoul(bytes.c_str() + at, nullptr, 16);
    // Steps over the size line, the data and its line end: "5\r\nhello\r\n" moves `at` from 0 to 1
    // + 2 + 5 + 2 = 10.
    at = eol + 2 + size + 2;
    if (at > bytes.size()) return false;
    if (size == 0) return true;
  }
}

}  // namespace

size_t count_answers(const std::string& bytes) {
  size_t count = 0, at = 0;
  while (at < bytes.size()) {
    const std::string block = header_block(bytes, at);
    if (block.empty()) break;
    // The status follows "HTTP/1.1 ", which is nine characters long.
    const int status = std::atoi(block.c_str() + 9);
    // Interim 1xx answers have no body and are not counted.
    if (status >= 100 && status < 200) continue;
    if (value_in(block, "Transfer-Encoding") == "chunked") {
      if (!skip_chunked(bytes, at)) break;
    } else {
      // Without a Content-Length the value is "", which reads as 0, so the answer ends with its
      // headers.
      at += std::strtoul(value_in(block, "Content-Length").c_str(), nullptr, 10);
      if (at > bytes.size()) break;
    }
    ++count;
  }
  return count;
}

std::string header_of(const std::string& bytes, const std::string& name) {
  size_t at = 0;
  return value_in(header_block(bytes, at), name);
}

}  // namespace quillet::test
