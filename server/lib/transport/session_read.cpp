// Reading side of a connection: header, framing checks, guards, the body within its budget and
// at a minimum rate, then the route on its pool.
#include "http/http.h"
#include "support/support.h"
#include "transport/body_coding.h"
#include "transport/multipart.h"
#include "transport/session.h"

namespace quillet::transport {
namespace {

// The most buffer_ may hold at once, including pipelined bytes read past the current message.
constexpr size_t kBufferLimit = 256 * 1024;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text`; malformed escapes stay as they are.
std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" and "%zz" are copied
    // as they are. Decoded output is not scanned again, so "%2541" ends as "%41".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += (plus_is_space && c == '+') ? ' ' : c;
    }
  }
  return out;
}

// Splits on the raw '&' and the first '=' before decoding, so an escaped separator stays inside
// its name or value. "a=1&&b" gives a as "1", skips the empty item and gives b as "".
void parse_query(std::string_view query, Params& params) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The last item needs its own case: npos + 1 wraps to 0, and substr(0) would return the same
    // query for ever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    params.emplace(decode(item.substr(0, eq), true),
                   eq == std::string_view::npos ? "" : decode(item.substr(eq + 1), true));
  }
}

// Why a header cannot be trusted to frame its message, or "" when it can.
std::string framing_fault(const Request& req) {
  // Two Content-Length headers are refused even when they agree.
  if (req.get_header_value_count("Content-Length") > 1)
    return "The request has more than one Content-Length header.";
  const size_t codings = req.get_header_value_count("Transfer-Encoding");
  // The whole value must be "chunked", in either case, so a list such as "gzip, chunked" is
  // refused too.
  if (codings > 1 ||
      (codings == 1 && ascii_lower(req.get_header_value("Transfer-Encoding")) != "chunked"))
    return "The request's Transfer-Encoding is not accepted (only chunked).";
  const size_t hosts = req.get_header_value_count("Host");
  if (hosts > 1 || (hosts == 0 && req.version != "HTTP/1.0"))
    return "The request must carry exactly one Host header.";
  if (req.target.empty() || req.target[0] != '/') return "The request target must be a path.";
  return "";
}

// Every X-Forwarded-For header of the request, in order, as one list.
std::string forwarded_for(const Request& req) {
  std::string list;
  const auto range = req.headers.equal_range("X-Forwarded-For");
  for (auto it = range.first; it != range.second; ++it)
    list += (list.empty() ? "" : ",") + it->second;
  return list;
}

// Whole units, rounded down: a budget of 1,572,864 bytes reads as 1 MB.
std::string too_large(std::uint64_t budget) {
  if (budget >= 1024 * 1024)
    return "The request body is too large (at most " + std::to_string(budget / (1024 * 1024)) +
           " MB).";
  return "The request body is too large (at most " + std::to_string(budget / 1024) + " KB).";
}

// True for errors of Beast's HTTP category, except the two that mean the peer stopped sending,
// where there is nobody to answer. The header and body limits belong to that category as well, so
// callers must test for them first.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

Session::Session(tcp::socket socket, Shared& shared)
    : stream_(std::move(socket)), buffer_(kBufferLimit), shared_(shared) {
  ++shared_.connections;
  beast::error_code ec;
  const auto peer = stream_.socket().remote_endpoint(ec);
  // If the peer is already gone, the address stays empty and the port 0; the first read then ends
  // the session.
  if (!ec) {
    remote_addr_ = peer.address().to_string();
    remote_port_ = peer.port();
  }
  stream_.socket().set_option(tcp::no_delay(true), ec);
}

// Counts changes only, so repeated calls with the same value leave shared_.active right.
void Session::set_active(bool on) {
  if (on != active_) shared_.active += on ? 1 : -1;
  active_ = on;
}

// Runs when the last pending handler lets go of the session, and returns whatever a connection
// that broke off midway still holds in the shared counters.
Session::~Session() {
  set_active(false);
  shared_.buffered -= reserved_;
  --shared_.connections;
}

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// session.
void Session::start() {
  next_request();
}

void Session::next_request() {
  shared_.buffered -= reserved_;
  reserved_ = 0;
  head_parser_.emplace();
  head_parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.max_header_bytes));
  // Beast's default limit would reject a long Content-Length while the header is read, before the
  // route and its budget are known; start_body sets the real limit.
  head_parser_->body_limit(UINT64_MAX);
  body_parser_.reset();
  stream_parser_.reset();
  pipe_in_.reset();
  reading_ = stop_reading_ = false;
  req_ = std::make_unique<Request>();
  res_ = std::make_unique<Response>();
  route_ = nullptr;
  close_ = head_only_ = provider_done_ = chunked_out_ = false;
  out_.clear();
  pipe_.reset();
  // Leftover bytes begin a pipelined request. Waiting for the socket first could stall, since the
  // client may have sent everything already.
  if (buffer_.size() > 0)
    read_header();
  else
    wait_first_byte();
}

// A kept-alive connection may idle; the header deadline starts with the request's first byte.
void Session::wait_first_byte() {
  stream_.expires_after(std::chrono::seconds(shared_.limits.idle_seconds));
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            // An idle timeout or a disconnect lands here; no request has begun, so
                            // there is nothing to answer.
                            if (ec) return self->close();
                            self->buffer_.commit(n);
                            self->read_header();
                          });
}

void Session::read_header() {
  stream_.expires_after(std::chrono::seconds(shared_.limits.header_seconds));
  http::async_read_header(
      stream_, buffer_, *head_parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
}

void Session::on_header(beast::error_code ec) {
  // Set before the error checks because a refusal is an answer too, and stop() should wait for it.
  set_active(true);
  if (ec == http::error::header_limit) return refuse(431, "The request header is too large.");
  if (ec && is_parse_error(ec))
    return refuse(400, "The request is malformed (" + ec.message() + ").");
  if (ec) return close();
  if (!build_request()) return;
  route_request();
}

// Copies what is needed out of the parser, which start_body later moves from and resets. close_
// and head_only_ are set before the framing check because the refusal's answer already depends on
// head_only_.
bool Session::build_request() {
  const auto& h = head_parser_->get();
  Request& req = *req_;
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  req.version = h.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : h)
    req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  req.remote_addr =
      client_address(remote_addr_, forwarded_for(req), shared_.limits.trusted_proxies);
  req.remote_port = remote_port_;
  close_ = !h.keep_alive();
  head_only_ = req.method == "HEAD";
  const std::string fault = framing_fault(req);
  if (!fault.empty()) {
    refuse(400, fault);
    return false;
  }
  const auto q = req.target.find('?');
  // The target is cut at '?' before decoding, so "%3F" stays part of the path. '+' means a space
  // only in the query: "/a+b?x=1+2" gives path "/a+b" and x as "1 2".
  req.path = decode(std::string_view(req.target).substr(0, q), false);
  if (q != std::string::npos) parse_query(std::string_view(req.target).substr(q + 1), req.params);
  return true;
}

void Session::route_request() {
  Request& req = *req_;
  const Router& router = shared_.router;
  // An answer given here or for a missing route leaves the body unread; send_response sees that
  // through body_pending and closes the connection afterwards.
  if (router.pre_route(req, *res_) == HandlerResponse::Handled) return send_response();
  route_ = router.find(req);
  if (!route_) {
    res_->status = 404;
    router.complete_error(req, *res_);
    return send_response();
  }
  const std::uint64_t budget = router.budget_of(*route_);
  if (body_pending()) {
    const auto length = head_parser_->content_length();
    // A declared length is refused before any of the body is read; a chunked body has none, so the
    // parser's body limit catches it on the way.
    if (length && *length > budget) return refuse(413, too_large(budget));
    const BodyCoding coding = body_coding(req.get_header_value("Content-Encoding"));
    // A streamed route gets its pieces as they arrive, with no step that could inflate them, so it
    // takes uncoded bodies only.
    if (coding == BodyCoding::kUnsupported ||
        (route_->streamed() && coding != BodyCoding::kIdentity))
      return refuse(415, "The request body's Content-Encoding is not accepted.");
    return start_body(budget);
  }
  if (route_->streamed())
    net::post(shared_.streams, [self = shared_from_this()] { self->run_streamed(); });
  else if (route_->runs_on == RunsOn::kNetworkThread)
    run_here();
  else
    net::post(shared_.workers, [self = shared_from_this()] { self->run_buffered(); });
}

void Session::start_body(std::uint64_t budget) {
  budget_ = budget;
  if (route_->streamed()) {
    pipe_in_ = std::make_shared<BodyPipe>();
    stream_parser_.emplace(std::move(*head_parser_));
    stream_parser_->get().body().pipe = pipe_in_;
    stream_parser_->body_limit(budget);
  } else {
    // A chunked body may grow to the full budget, so that much is reserved: with a 1 MB budget, a
    // declared 10 KB reserves 10 KB, a chunked body 1 MB.
    const std::uint64_t want = head_parser_->content_length().value_or(budget);
    // Adding first and checking the sum keeps two network threads from both claiming the last free
    // room; the loser takes its share back.
    if (shared_.buffered.fetch_add(want) + want > shared_.limits.buffered_budget) {
      shared_.buffered -= want;
      return refuse(503, "The server is busy. Please try again in a moment.");
    }
    // Set only once the reservation stands, as reserved_ is what after_response and the destructor
    // subtract again.
    reserved_ = want;
    body_parser_.emplace(std::move(*head_parser_));
    body_parser_->body_limit(budget);
  }
  head_parser_.reset();
  window_end_ = Clock::now() + std::chrono::seconds(shared_.limits.rate_window_seconds);
  window_bytes_ = 0;
  // A streamed route starts its handler before the body is read; its first take starts the
  // reading.
  auto go = [self = shared_from_this()] {
    if (self->route_->streamed())
      net::post(self->shared_.streams, [self] { self->run_streamed(); });
    else
      self->read_body();
  };
  // Such a client holds its body back until told to go on, so the interim line must be written
  // before the body is read.
  if (!equals_ignoring_case(req_->get_header_value("Expect"), "100-continue")) return go();
  out_ = "HTTP/1.1 100 Continue\r\n\r\n";
  write_out(go);
}

void Session::read_body() {
  // The deadline is the window's fixed end, not a time from now, so a client sending one byte at a
  // time cannot push it back.
  stream_.expires_at(window_end_);
  http::async_read_some(
      stream_, buffer_, *body_parser_,
      [self = shared_from_this()](beast::error_code ec, size_t n) { self->on_body(ec, n); });
}

void Session::on_body(beast::error_code ec, size_t n) {
  // Must come before the parse check, which would also match this error and answer 400 instead of
  // 413.
  if (ec == http::error::body_limit) return refuse(413, too_large(budget_));
  if (ec && is_parse_error(ec)) return refuse(400, "The request body is malformed.");
  if (ec) return close();
  count_progress(n);
  if (!body_parser_->is_done()) return read_body();
  finish_body();
}

// A window ends early once it has brought its share of bytes; a window that runs out closes the
// connection (the stream's timer).
void Session::count_progress(size_t n) {
  window_bytes_ += n;
  const auto window = std::chrono::seconds(shared_.limits.rate_window_seconds);
  // With a minimum rate of 1,000 bytes/s and a 10 s window the share is 10,000 bytes: if they
  // arrive within 2 s, a new 10 s window starts then, and any surplus is not carried over.
  if (window_bytes_ >= shared_.limits.min_rate * static_cast<std::uint64_t>(window.count())) {
    window_end_ = Clock::now() + window;
    window_bytes_ = 0;
  }
}

void Session::finish_body() {
  std::string& body = body_parser_->get().body();
  if (body_coding(req_->get_header_value("Content-Encoding")) == BodyCoding::kCompressed) {
    try {
      // The parser's limit counted compressed bytes, so the budget is passed on here for the
      // inflated size.
      req_->body = inflate_body(body, budget_);
    } catch (const HttpError& e) {
      return refuse(e.status(), e.what());
    }
    // Swapping with an empty string frees the compressed copy now; clear() would keep its memory
    // while the handler runs.
    std::string().swap(body);
  } else {
    req_->body = std::move(body);
  }
  net::post(shared_.workers, [self = shared_from_this()] { self->run_buffered(); });
}

void Session::run_buffered() {
  shared_.router.run(*route_, *req_, *res_, nullptr);
  // The answer goes back to the connection's thread, where the socket may be used; the captured
  // pointer keeps the session alive in between.
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->send_response(); });
}

// On the connection's network thread, for routes that answer from memory.
void Session::run_here() {
  // When run returns false, the same request is run again on a worker instead of being answered
  // here.
  if (shared_.router.run(*route_, *req_, *res_, nullptr)) return send_response();
  net::post(shared_.workers, [self = shared_from_this()] { self->run_buffered(); });
}

// Runs the handler with a reader that offers the body raw or as multipart parts. Both forms block
// in pull_piece, which is why this needs a pool thread. The reader lives on this stack, so it is
// valid only until the route returns.
void Session::run_streamed() {
  auto self = shared_from_this();
  ContentReader reader(
      [self](ContentReceiver receive) {
        while (true) {
          const BodyPiece piece = self->pull_piece();
          if (piece.too_large) throw PayloadTooLarge(too_large(self->budget_));
          if (piece.failed) return false;
          // Data is delivered before the end is checked, because the last piece may carry both.
          if (!piece.data.empty() && !receive(piece.data.data(), piece.data.size())) return false;
          if (piece.end) return true;
        }
      },
      [self](MultipartContentHeader on_part, ContentReceiver receive) {
        const std::string boundary =
            multipart_boundary(self->req_->get_header_value("Content-Type"));
        if (boundary.empty()) throw BadRequest("The multipart body has no valid boundary.");
        MultipartParser parser(boundary);
        while (true) {
          const BodyPiece piece = self->pull_piece();
          if (piece.too_large) throw PayloadTooLarge(too_large(self->budget_));
          if (piece.failed) return false;
          if (!parser.feed(piece.data, on_part, receive)) {
            // A stop with an error text is a malformed body and is thrown as a 400; one without
            // just ends the read with false.
            if (!parser.error().empty()) throw BadRequest(parser.error());
            return false;
          }
          if (piece.end) {
            if (!parser.finished()) throw BadRequest("The multipart body ends early.");
            return true;
          }
        }
      });
  shared_.router.run(*route_, *req_, *res_, &reader);
  // Posted after any resume that pull_piece posted from this thread, so that read has started by
  // then and reading_ shows it.
  net::post(stream_.get_executor(), [self] { self->end_streamed(); });
}

// On a worker: everything read of the streamed body since the last take (valid until the next
// take), waiting until there is a slice of it, the end, or a failure. The first take starts the
// reading, and a take from a full pipe resumes it.
BodyPiece Session::pull_piece() {
  // Without a pipe the request had no body: one empty, final piece.
  if (!pipe_in_) return BodyPiece{.data = {}, .end = true};
  BodyPipe& pipe = *pipe_in_;
  pipe.taken.clear();
  std::unique_lock<std::mutex> lk(pipe.lock);
  // True on the first take only, which starts the reading.
  bool resume = !std::exchange(pipe.started, true);
  if (resume) {
    lk.unlock();
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->resume_stream_body(); });
    lk.lock();
  }
  // Testing the state under the lock means a wake-up sent before the wait began is not missed. A
  // body smaller than a slice is handed over when it ends.
  pipe.ready.wait(lk, [&] { return pipe.failed || pipe.end || pipe.data.size() >= BodyPipe::kSlice; });
  if (pipe.failed) return BodyPiece{.data = {}, .failed = true, .too_large = pipe.too_large};
  // Swapping keeps the lock short and gives the pipe the emptied string to refill; the returned
  // view points into taken, hence its validity until the next take.
  pipe.taken.swap(pipe.data);
  // paused is set only when no further read was started, so resuming cannot put two reads on the
  // stream.
  resume = std::exchange(pipe.paused, false);
  const BodyPiece piece{.data = pipe.taken, .end = pipe.end};
  lk.unlock();
  if (resume)
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->resume_stream_body(); });
  return piece;
}

// Reading starts or resumes after the worker waited or wrote: the client was not at fault, so
// its rate window starts afresh.
void Session::resume_stream_body() {
  window_end_ = Clock::now() + std::chrono::seconds(shared_.limits.rate_window_seconds);
  window_bytes_ = 0;
  read_stream_body();
}

void Session::read_stream_body() {
  // With the body fully parsed no read would come back to report the end, so it is marked here.
  if (stream_parser_->is_done()) {
    std::lock_guard<std::mutex> guard(pipe_in_->lock);
    pipe_in_->end = true;
    pipe_in_->ready.notify_all();
    return;
  }
  reading_ = true;
  stream_.expires_at(window_end_);
  http::async_read_some(
      stream_, buffer_, *stream_parser_,
      [self = shared_from_this()](beast::error_code ec, size_t n) { self->on_stream_body(ec, n); });
}

// Reads on while the pipe has room; wakes the worker once a slice is there, at the end or on a
// failure.
void Session::on_stream_body(beast::error_code ec, size_t n) {
  reading_ = false;
  // The handler has already returned, so the read's result, usually a cancellation, no longer
  // matters; this is where the answer end_streamed put off is sent.
  if (std::exchange(stop_reading_, false)) return send_response();
  BodyPipe& pipe = *pipe_in_;
  std::unique_lock<std::mutex> lk(pipe.lock);
  if (ec) {
    pipe.failed = true;
    pipe.too_large = ec == http::error::body_limit;
    // The rest of the body can no longer be delimited, so the connection must not be used for
    // another request.
    close_ = true;
    pipe.ready.notify_all();
    return;
  }
  count_progress(n);
  pipe.end = stream_parser_->is_done();
  // At the high-water mark reading stops and the client is held back by TCP until the worker's
  // next take.
  pipe.paused = !pipe.end && pipe.data.size() >= BodyPipe::kHighWater;
  if (pipe.end || pipe.data.size() >= BodyPipe::kSlice) pipe.ready.notify_all();
  if (pipe.end || pipe.paused) return;
  // read_stream_body may take this same lock, which is not recursive.
  lk.unlock();
  read_stream_body();
}

// The handler of a streamed body returned: its answer goes out once no read is pending (one in
// flight is cancelled; what the client still sends is never read as a request).
void Session::end_streamed() {
  if (!reading_) return send_response();
  // Set before the cancel so that on_stream_body, whether its read was cancelled or had just
  // completed, sends the answer exactly once.
  stop_reading_ = true;
  stream_.cancel();
}

void Session::refuse(int status, const std::string& message) {
  // A fresh response drops whatever status, headers or body had been filled in before the refusal.
  res_ = std::make_unique<Response>();
  if (req_) send_error(*res_, status, message, *req_);
  else send_error(*res_, status, message);
  close_ = true;
  send_response();
}

// Whichever parser exists shows how far the request has come. A header that failed to parse counts
// as no pending body, and a parser done right after its header means the request has none.
bool Session::body_pending() const {
  if (stream_parser_) return !stream_parser_->is_done();
  if (body_parser_) return !body_parser_->is_done();
  return head_parser_ && head_parser_->is_header_done() && !head_parser_->is_done();
}

}  // namespace quillet::transport
