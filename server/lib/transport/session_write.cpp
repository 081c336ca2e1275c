// Writing side of a connection: ranges, the header, then the body from memory, a provider or a
// writer on a worker, each piece within a deadline; then the next request or a lingering close.
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "http/http.h"
#include "support/support.h"
#include "transport/ranges.h"
#include "transport/session.h"

namespace quillet::transport {
namespace {

constexpr size_t kPiece = 64 * 1024;
// Lingering close, as in common front servers: what a client still sends after an early answer
// is read and dropped until it stops for kLingerPause or kLingerTime has passed, so a client that
// writes its whole body before reading sees the answer instead of a reset.
constexpr auto kLingerPause = std::chrono::seconds(5);
constexpr auto kLingerTime = std::chrono::seconds(30);

std::optional<std::uint64_t> length_of(const Response& res) {
  if (res.provider || res.writer || res.file_fd >= 0) return res.content_length;
  if (res.chunked_provider) return std::nullopt;
  if (res.shared_body) return res.shared_body->size();
  return res.body.size();
}

std::string chunk_size(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx\r\n", n);
  return buf;
}

bool skipped_header(const std::string& name) {
  return equals_ignoring_case(name, "Content-Length") ||
         equals_ignoring_case(name, "Transfer-Encoding") ||
         equals_ignoring_case(name, "Connection");
}

}  // namespace

void Session::send_response() {
  Response& res = *res_;
  if (body_pending()) close_ = true;  // an unread body is never read as a request
  offset_ = 0;
  remaining_ = length_of(res).value_or(0);
  if (const auto length = length_of(res)) apply_range(*length, offset_, remaining_);
  std::optional<std::uint64_t> length = length_of(*res_);
  if (length) length = remaining_;
  const bool no_body = res_->status == 204 || res_->status == 304 || res_->status < 200;
  const bool http10 = req_->version == "HTTP/1.0";
  if (!length && http10) close_ = true;
  chunked_out_ = !length && !http10 && !no_body;
  out_ = head(no_body ? std::nullopt : length, chunked_out_);
  if (no_body || head_only_)
    return write_out([self = shared_from_this()] { self->after_response(); });
  if (res_->file_fd >= 0) return start_file();
  if (res_->provider) return pump_provider();
  if (res_->chunked_provider) return pump_chunked();
  if (res_->writer) return start_writer();
  if (res_->shared_body)
    return write_out([self = shared_from_this()] { self->after_response(); },
                     net::buffer(res_->shared_body->data() + offset_, remaining_));
  out_.append(res_->body, offset_, remaining_);
  write_out([self = shared_from_this()] { self->after_response(); });
}

// Narrows an answer that offers ranges to the one the request asks for, or answers 416.
void Session::apply_range(std::uint64_t length, std::uint64_t& first, std::uint64_t& count) {
  const Request& req = *req_;
  Response& res = *res_;
  if (res.status != 200 || (req.method != "GET" && req.method != "HEAD") ||
      res.get_header_value("Accept-Ranges") != "bytes" || !req.has_header("Range"))
    return;
  if (req.has_header("If-Range") &&
      req.get_header_value("If-Range") != res.get_header_value("ETag"))
    return;
  const RangeDecision d = decide_range(req.get_header_value("Range"), length);
  if (d.kind == RangeDecision::kPartial) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(d.first) + "-" +
                                        std::to_string(d.last) + "/" + std::to_string(length));
    first = d.first;
    count = d.last - d.first + 1;
  } else if (d.kind == RangeDecision::kUnsatisfiable) {
    Response refusal;
    send_error(refusal, 416, "The requested range lies outside the file.", req);
    refusal.set_header("Content-Range", "bytes */" + std::to_string(length));
    *res_ = std::move(refusal);
    first = 0;
    count = res_->body.size();
  }
}

std::string Session::head(std::optional<std::uint64_t> length, bool chunked) {
  Response& res = *res_;
  if (res.status < 100 || res.status > 599) res.status = 500;
  std::string h = "HTTP/1.1 " + std::to_string(res.status) + " " +
                  std::string(http::obsolete_reason(static_cast<http::status>(res.status))) +
                  "\r\n";
  for (const auto& [name, value] : res.headers)
    if (!skipped_header(name)) h += name + ": " + value + "\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (chunked) h += "Transfer-Encoding: chunked\r\n";
  if (close_)
    h += "Connection: close\r\n";
  else if (req_->version == "HTTP/1.0")
    h += "Connection: keep-alive\r\n";
  h += "\r\n";
  return h;
}

// Writes out_ and then `more` (memory that outlives the answer) within a deadline that allows the
// minimum rate, then runs `then`.
void Session::write_out(std::function<void()> then, net::const_buffer more) {
  const auto& limits = shared_.limits;
  const std::uint64_t size = out_.size() + more.size();
  stream_.expires_after(std::chrono::seconds(limits.rate_window_seconds) +
                        std::chrono::seconds(size / std::max<std::uint64_t>(1, limits.min_rate)));
  const std::array<net::const_buffer, 2> buffers{net::buffer(out_), more};
  net::async_write(
      stream_, buffers,
      [self = shared_from_this(), then = std::move(then)](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->out_.clear();
        then();
      });
}

void Session::pump_provider() {
  if (remaining_ == 0) return write_out([self = shared_from_this()] { self->after_response(); });
  const size_t before = out_.size();
  int file = -1;
  std::uint64_t file_at = 0, file_length = 0;
  DataSink sink;
  sink.write = [this, &file](const char* d, size_t n) {
    if (file >= 0) return false;
    out_.append(d, n);
    return true;
  };
  sink.done = [] {};
  sink.is_writable = [] { return true; };
  sink.send_file = [&](int fd, std::uint64_t at, std::uint64_t length) {
    if (file >= 0 || fd < 0) return false;
    file = fd, file_at = at, file_length = length;
    return true;
  };
  bool ok = false;
  try {
    ok = res_->provider(offset_, std::min<std::uint64_t>(remaining_, kPiece), sink);
  } catch (...) {
  }
  if (!ok || (out_.size() == before && file_length == 0)) return close();  // a broken answer cannot be finished
  if (out_.size() - before > remaining_) out_.resize(before + remaining_);
  const std::uint64_t written = out_.size() - before;
  file_length = std::min(file_length, remaining_ - written);
  offset_ += written + file_length;
  remaining_ -= written + file_length;
  if (file_length == 0) return write_out([self = shared_from_this()] { self->pump_provider(); });
  write_out([self = shared_from_this(), file, file_at, file_length] {
    self->send_range(file, file_at, file_length, [self] { self->pump_provider(); });
  });
}

// Sends the header, then the file's bytes by sendfile.
void Session::start_file() {
  beast::error_code ec;
  stream_.socket().native_non_blocking(true, ec);  // sendfile must never wait on the client
  if (ec) return close();
  // The header goes out at once, held back to share a packet with the file's first bytes, when
  // the socket takes it whole (it nearly always does); else it is written like any other.
  const ssize_t sent = ::send(stream_.socket().native_handle(), out_.data(), out_.size(),
                              MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
  auto then = [self = shared_from_this()] { self->after_response(); };
  if (sent == static_cast<ssize_t>(out_.size())) {
    out_.clear();
    return send_range(res_->file_fd, offset_, remaining_, then);
  }
  if (sent > 0) out_.erase(0, static_cast<size_t>(sent));
  write_out([self = shared_from_this(), then] {
    self->send_range(self->res_->file_fd, self->offset_, self->remaining_, then);
  });
}

// Sends `length` bytes of the open file `fd` from `at` by sendfile within a deadline that allows
// the minimum rate, then runs `then`.
void Session::send_range(int fd, std::uint64_t at, std::uint64_t length, std::function<void()> then) {
  const auto& limits = shared_.limits;
  file_deadline_ = Clock::now() + std::chrono::seconds(limits.rate_window_seconds) +
                   std::chrono::seconds(length / std::max<std::uint64_t>(1, limits.min_rate));
  beast::error_code ec;
  stream_.socket().native_non_blocking(true, ec);
  if (ec) return close();
  send_fd_ = fd, send_at_ = at, send_left_ = length;
  after_send_ = std::move(then);
  pump_file();
}

// Hands the kernel as much of the range as the socket takes, then waits until it takes more.
void Session::pump_file() {
  const int socket = stream_.socket().native_handle();
  while (send_left_ > 0) {
    auto at = static_cast<off_t>(send_at_);
    const ssize_t n = ::sendfile(socket, send_fd_, &at,
                                 static_cast<size_t>(std::min<std::uint64_t>(send_left_, 1 << 30)));
    if (n > 0) {
      send_at_ += static_cast<std::uint64_t>(n);
      send_left_ -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_writable();
    return close();  // the file shrank, or the client is gone
  }
  std::exchange(after_send_, nullptr)();
}

void Session::wait_writable() {
  if (!file_timer_) file_timer_.emplace(stream_.get_executor());
  file_timer_->expires_at(file_deadline_);
  file_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->close();  // too slow a reader
  });
  stream_.socket().async_wait(tcp::socket::wait_write,
                              [self = shared_from_this()](beast::error_code ec) {
                                self->file_timer_->cancel();
                                if (ec) return self->close();
                                self->pump_file();
                              });
}

void Session::pump_chunked() {
  std::string piece;
  DataSink sink;
  sink.write = [&piece](const char* d, size_t n) {
    piece.append(d, n);
    return true;
  };
  sink.done = [this] { provider_done_ = true; };
  sink.is_writable = [] { return true; };
  bool ok = false;
  try {
    ok = res_->chunked_provider(offset_, sink);
  } catch (...) {
  }
  if (!ok || (piece.empty() && !provider_done_)) return close();
  offset_ += piece.size();
  if (!piece.empty()) out_ += chunked_out_ ? chunk_size(piece.size()) + piece + "\r\n" : piece;
  if (!provider_done_) return write_out([self = shared_from_this()] { self->pump_chunked(); });
  if (chunked_out_) out_ += "0\r\n\r\n";
  write_out([self = shared_from_this()] { self->after_response(); });
}

void Session::start_writer() {
  pipe_ = std::make_shared<WriterPipe>();
  auto self = shared_from_this();
  auto pipe = pipe_;
  const auto length = res_->content_length;
  net::post(shared_.streams, [self, pipe, length, writer = res_->writer] {
    auto wake = [self] {
      net::post(self->stream_.get_executor(), [self] { self->pump_writer(); });
    };
    DataSink sink;
    sink.write = [pipe, length, wake](const char* d, size_t n) {
      std::unique_lock<std::mutex> lk(pipe->lock);
      pipe->room.wait(lk, [&] { return pipe->gone || pipe->data.size() < WriterPipe::kHighWater; });
      if (pipe->gone) return false;
      if (length && pipe->written + n > *length) n = *length - pipe->written;
      pipe->data.append(d, n);
      pipe->written += n;
      const bool idle = std::exchange(pipe->io_waiting, false);
      lk.unlock();
      if (idle) wake();
      return true;
    };
    sink.done = [] {};
    sink.is_writable = [pipe] {
      std::lock_guard<std::mutex> lk(pipe->lock);
      return !pipe->gone;
    };
    try {
      writer(sink);
    } catch (...) {
    }
    std::unique_lock<std::mutex> lk(pipe->lock);
    pipe->finished = true;
    const bool idle = std::exchange(pipe->io_waiting, false);
    lk.unlock();
    if (idle) wake();
  });
  write_out([self] { self->pump_writer(); });
}

// Sends what the writer has produced; waits (io_waiting) when it has nothing new yet.
void Session::pump_writer() {
  std::string piece;
  bool finished = false;
  std::uint64_t written = 0;
  {
    std::lock_guard<std::mutex> lk(pipe_->lock);
    piece.swap(pipe_->data);
    finished = pipe_->finished;
    written = pipe_->written;
    if (piece.empty() && !finished) {
      pipe_->io_waiting = true;
      return;
    }
  }
  pipe_->room.notify_all();
  if (!piece.empty()) out_ += chunked_out_ ? chunk_size(piece.size()) + piece + "\r\n" : piece;
  if (!finished) return write_out([self = shared_from_this()] { self->pump_writer(); });
  const auto length = res_->content_length;
  if (length && written != *length) {  // a short answer must not pass for a whole one
    close_ = true;
    return write_out([self = shared_from_this()] { self->close(); });
  }
  if (chunked_out_) out_ += "0\r\n\r\n";
  write_out([self = shared_from_this()] { self->after_response(); });
}

void Session::after_response() {
  set_active(false);
  shared_.buffered -= reserved_;
  reserved_ = 0;
  if (close_) return linger();
  next_request();
}

// Closes after an answer: stops sending, then drops what the client still sends (see
// kLingerTime); nothing it sent after the answer is ever read as a request.
void Session::linger() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return close();
  const auto end = Clock::now() + kLingerTime;
  auto scratch = std::make_shared<std::array<char, 64 * 1024>>();
  auto drop = std::make_shared<std::function<void()>>();
  *drop = [self = shared_from_this(), scratch, drop, end] {
    self->stream_.expires_at(std::min(end, Clock::now() + kLingerPause));
    self->stream_.async_read_some(net::buffer(*scratch), [self, drop](beast::error_code e, size_t) {
      if (e) {
        *drop = nullptr;
        return self->close();
      }
      (*drop)();
    });
  };
  (*drop)();
}

void Session::close() {
  if (file_timer_) file_timer_->cancel();
  if (pipe_) {
    std::lock_guard<std::mutex> lk(pipe_->lock);
    pipe_->gone = true;
    pipe_->room.notify_all();
  }
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace quillet::transport
