// The request and answer that every handler sees, whatever transport carries them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace quillet {

// Orders header names without regard to ASCII case.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

using Headers = std::multimap<std::string, std::string, CaseLess>;
using Params = std::multimap<std::string, std::string>;

// One part of a multipart body: its name, file name and type (content stays empty when the part
// is streamed to a ContentReceiver).
struct MultipartFormData {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};

// Where an answer's bytes go. write answers false once the client is gone (or too slow); later
// writes are ignored. done ends an answer of unknown length.
struct DataSink {
  std::function<bool(const char* data, size_t length)> write;
  std::function<void()> done;
  std::function<bool()> is_writable;
  // Given to a ContentProvider only: hands the kernel `length` bytes of the open file `fd` from
  // `offset`, sent after what this call wrote and without a copy (sendfile). It ends the call's
  // output: a later write or send_file in the same call answers false. `fd` must stay open until
  // the provider is called again or the answer is over.
  std::function<bool(int fd, std::uint64_t offset, std::uint64_t length)> send_file;
};

// Gives the bytes [offset, offset + length) of an answer of known length to the sink, at least
// one byte per call; false aborts the answer. Called on a network thread: never block in it.
using ContentProvider = std::function<bool(size_t offset, size_t length, DataSink& sink)>;
// Gives the next bytes of an answer of unknown length, or calls sink.done(); false aborts.
using ChunkedContentProvider = std::function<bool(size_t offset, DataSink& sink)>;
// Writes a whole answer piece by piece on a worker thread: sink.write blocks while the client is
// behind (back-pressure) and answers false once it is gone; returning ends the answer.
using ContentWriter = std::function<void(DataSink& sink)>;

using ContentReceiver = std::function<bool(const char* data, size_t length)>;
using MultipartContentHeader = std::function<bool(const MultipartFormData& part)>;

// Streams a request body to a handler: plain, or part by part for multipart form data. Answers
// false when the body could not be read whole (client gone, too slow, over its budget, malformed)
// or a receiver answered false.
class ContentReader {
 public:
  using Plain = std::function<bool(ContentReceiver)>;
  using Multipart = std::function<bool(MultipartContentHeader, ContentReceiver)>;
  ContentReader(Plain plain, Multipart multipart)
      : plain_(std::move(plain)), multipart_(std::move(multipart)) {}
  bool operator()(ContentReceiver receiver) const { return plain_(std::move(receiver)); }
  bool operator()(MultipartContentHeader header, ContentReceiver receiver) const {
    return multipart_(std::move(header), std::move(receiver));
  }

 private:
  Plain plain_;
  Multipart multipart_;
};

struct Request {
  std::string method;   // "GET", "POST", ... (HEAD requests reach GET routes with "HEAD")
  std::string target;   // as sent: path and query, still encoded
  std::string path;     // percent-decoded path, without the query
  std::string version;  // "HTTP/1.1"
  Headers headers;
  Params params;        // decoded query parameters
  std::string body;     // the whole body (decoded), for routes that do not stream it
  std::smatch matches;  // the route pattern's groups, matched against `path`
  std::string remote_addr;
  int remote_port = 0;

  bool has_header(const std::string& name) const;
  // The id-th value of header `name`, or "" when there is none.
  std::string get_header_value(const std::string& name, size_t id = 0) const;
  // The id-th value of header `name` as a number (std::uint64_t: 0 when absent or malformed).
  template <typename T>
  T get_header_value(const std::string& name, size_t id = 0) const;
  size_t get_header_value_count(const std::string& name) const;
  bool has_param(const std::string& name) const;
  std::string get_param_value(const std::string& name, size_t id = 0) const;
  bool is_multipart_form_data() const;
};

template <>
std::uint64_t Request::get_header_value<std::uint64_t>(const std::string& name, size_t id) const;

// An answer: a status, headers and a body held in memory, pulled from a provider, or written by a
// ContentWriter. Ranges are honoured only for answers that set "Accept-Ranges: bytes".
struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);
  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name, size_t id = 0) const;
  void set_content(std::string content, const std::string& content_type);
  // A body held elsewhere (kept alive by `bytes` until it is sent), sent without a copy.
  void set_shared_content(std::shared_ptr<const std::string> bytes,
                          const std::string& content_type);
  // An answer of `length` bytes pulled from `provider` as the client takes them.
  void set_content_provider(size_t length, const std::string& content_type,
                            ContentProvider provider);
  // An answer of `length` bytes sent by the kernel straight from the open file `fd` (sendfile),
  // never read into memory; `owner` keeps `fd` open until the answer is sent. A file that turns
  // out shorter aborts the connection (a short answer must not pass for a whole one).
  void set_file_content(int fd, size_t length, std::shared_ptr<const void> owner,
                        const std::string& content_type);
  // An answer of unknown length (sent chunked) pulled from `provider`.
  void set_chunked_content_provider(const std::string& content_type,
                                    ChunkedContentProvider provider);
  // An answer written by `writer` on a worker thread, without holding it in memory: sent with
  // Content-Length when `length` is given (a writer that stops short aborts the connection),
  // chunked otherwise. The writer runs after the handler returns; it must not throw.
  void set_content_writer(const std::string& content_type, ContentWriter writer,
                          std::optional<size_t> length = std::nullopt);

  // For the transport: how the body is produced.
  std::shared_ptr<const std::string> shared_body;
  std::optional<size_t> content_length;  // of a provider, writer or file
  int file_fd = -1;
  std::shared_ptr<const void> file_owner;
  ContentProvider provider;
  ChunkedContentProvider chunked_provider;
  ContentWriter writer;
};

}  // namespace quillet
