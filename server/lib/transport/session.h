// One connection: reads a request, runs its route on a pool, writes the answer, then the next
// request (pipelined ones in order). Every socket operation runs on the connection's
// network thread (its own io_context).
#pragma once

// Asio uses std::exchange without including <utility>.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>  // before Asio, whose headers use std::exchange without it

#include "transport/body_pipe.h"
#include "transport/router.h"
#include "transport/server.h"

namespace quillet::transport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// What every connection shares.
struct Shared {
  const Router& router;
  TransportLimits limits;
  net::thread_pool workers;
  net::thread_pool streams;
  std::atomic<int> connections{0};
  std::atomic<std::uint64_t> buffered{0};
  std::atomic<int> active{0};  // requests between their header and the end of their answer

  Shared(const Router& r, TransportLimits l)
      : router(r), limits(l), workers(l.workers), streams(l.stream_workers) {}
};

// A take from a streamed request body: data (possibly the last), or a failure.
struct BodyPiece {
  std::string_view data;
  bool end = false;
  bool failed = false;
  bool too_large = false;
};

// Bytes that a ContentWriter on a worker hands to the connection, at most a high-water mark.
struct WriterPipe {
  static constexpr size_t kHighWater = 256 * 1024;
  std::mutex lock;
  std::condition_variable room;
  std::string data;
  bool finished = false;  // the writer returned
  bool gone = false;      // the client went away or was too slow
  bool io_waiting = false;
  std::uint64_t written = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared);
  ~Session();
  void start();

 private:
  // Reading (session_read.cpp)
  void next_request();
  void wait_first_byte();
  void read_header();
  void on_header(beast::error_code ec);
  bool build_request();
  void route_request();
  void start_body(std::uint64_t budget);
  void read_body();
  void on_body(beast::error_code ec, size_t n);
  void finish_body();
  void run_buffered();
  void run_here();
  void run_streamed();
  BodyPiece pull_piece();
  void resume_stream_body();
  void read_stream_body();
  void on_stream_body(beast::error_code ec, size_t n);
  void end_streamed();
  void count_progress(size_t n);
  void refuse(int status, const std::string& message);
  bool body_pending() const;

  // Writing (session_write.cpp)
  void send_response();
  void apply_range(std::uint64_t length, std::uint64_t& first, std::uint64_t& count);
  std::string head(std::optional<std::uint64_t> length, bool chunked);
  void write_out(std::function<void()> then, net::const_buffer more = {});
  void start_file();
  void send_range(int fd, std::uint64_t at, std::uint64_t length, std::function<void()> then);
  void pump_file();
  void wait_writable();
  void pump_provider();
  void pump_chunked();
  void start_writer();
  void pump_writer();
  void writer_gone();
  void after_response();
  void linger();
  void close();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Shared& shared_;
  std::string remote_addr_;
  int remote_port_ = 0;

  std::optional<http::request_parser<http::empty_body>> head_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  std::optional<http::request_parser<PipeBody>> stream_parser_;  // a streamed route's body
  std::shared_ptr<BodyPipe> pipe_in_;
  bool reading_ = false;       // a read of the streamed body is pending
  bool stop_reading_ = false;  // its handler is done: answer once that read returns
  std::unique_ptr<Request> req_;
  std::unique_ptr<Response> res_;
  const Route* route_ = nullptr;
  std::uint64_t budget_ = 0;
  std::uint64_t reserved_ = 0;
  bool close_ = false;
  bool head_only_ = false;
  bool active_ = false;
  void set_active(bool on);

  Clock::time_point window_end_;
  std::uint64_t window_bytes_ = 0;

  std::string out_;
  std::uint64_t offset_ = 0, remaining_ = 0;
  bool chunked_out_ = false;
  bool provider_done_ = false;
  std::shared_ptr<WriterPipe> pipe_;
  std::optional<net::steady_timer> file_timer_;  // the deadline of a file being sent
  Clock::time_point file_deadline_;
  int send_fd_ = -1;  // the file range being sent by sendfile, and what follows it
  std::uint64_t send_at_ = 0, send_left_ = 0;
  std::function<void()> after_send_;
};

}  // namespace quillet::transport
