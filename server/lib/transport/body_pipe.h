// A streamed request body on its way from the connection's network thread to the handler's
// worker. The network thread appends what the parser decodes while the worker writes what it
// took before, so reading the socket and storing the bytes overlap; the worker takes everything
// gathered at once (at least kSlice bytes, or the rest), and the network thread stops reading
// above kHighWater until the worker has taken it. Both buffers keep their capacity between
// hand-offs and go back to a small pool after the body, so nothing is zero-filled, grown or
// faulted in afresh per piece or per request.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quillet::transport {

struct BodyPipe {
  static constexpr size_t kSlice = 256 * 1024;
  static constexpr size_t kHighWater = 1024 * 1024;

  std::mutex lock;
  std::condition_variable ready;  // data reached kSlice, or the body ended or failed
  std::string data;               // read, not yet taken
  std::string taken;              // the worker's: what it took last
  bool started = false;           // the worker asked for the body (reading starts then)
  bool paused = false;            // the network thread waits for the worker to take data
  bool end = false;               // the whole body is in `data` or was taken
  bool failed = false;            // the client went away, was too slow or sent a broken body
  bool too_large = false;         // ... or went past the route's budget

  BodyPipe();
  ~BodyPipe();
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;
};

// A beast body whose reader appends the decoded body to a BodyPipe (set before the first read:
// the parser makes its reader as soon as it is made).
struct PipeBody {
  struct value_type {
    std::shared_ptr<BodyPipe> pipe;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      size_t n = 0;
      BodyPipe& pipe = *body_.pipe;
      std::lock_guard<std::mutex> guard(pipe.lock);
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        pipe.data.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace quillet::transport
