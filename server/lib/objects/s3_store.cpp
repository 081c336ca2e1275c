/*
 * Maps object operations onto S3 requests and turns unwanted replies into exceptions. A write
 * gathers bytes in one buffer; when it fills, a multipart upload is opened and the buffer goes to
 * a thread, and commit() either sends the lone buffer in one PUT or collects the ETags and
 * completes the upload. A failed or dropped write first waits for its threads and then aborts the
 * upload. Reads pass the caller's sink to the request, while the two listing loops follow page
 * markers until a page gives none.
 */
#include "objects/s3_store.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <future>
#include <system_error>

#include "objects/object_key.h"
#include "objects/s3_xml.h"

namespace quillet {
namespace {

bool success(long status) { return status >= 200 && status < 300; }

[[noreturn]] void refused(const char* what, const std::string& key, const S3Reply& reply) {
  throw ObjectError(std::string("the object store refused to ") + what + " " + key + ": " +
                    describe_s3_reply(reply));
}

// Sends one part of a multipart upload; answers its ETag. Throws ObjectError.
std::string send_part(S3Http& http, const std::string& path, const std::string& query,
                      const std::string& key, const std::string& body) {
  S3Request request{"PUT", path, query};
  request.body = body;
  const S3Reply reply = http.send(request);
  if (!success(reply.status) || reply.etag.empty()) refused("store a part of", key, reply);
  return reply.etag;
}

// Parts of a multipart upload go up `parallel_parts` at a time, each on its own thread with its
// own buffer, so a write holds at most parallel_parts + 1 parts in memory. The first part that
// fails aborts the whole upload.
class S3Writer : public ObjectWriter {
 public:
  // The reservation stops at 1 MiB, so a small object does not claim the memory of a whole part.
  S3Writer(S3Http& http, std::string path, std::string key)
      : http_(http), path_(std::move(path)), key_(std::move(key)) {
    buffer_.reserve(std::min<std::uint64_t>(http_.settings().part_bytes, 1u << 20));
  }

  // A writer dropped before commit() discards its upload. The threads hold a reference to http_,
  // so they must end first. After a failed step upload_id_ is already empty and no second abort is
  // sent.
  ~S3Writer() override {
    wait_for_parts();
    if (upload_id_.empty() || committed_) return;
    abort_upload();
  }

  // With 8 MiB parts, a 20 MiB write starts two parts and leaves 4 MiB in the buffer for commit().
  // A write of exactly 8 MiB also opens a multipart upload, because a full buffer is sent at once;
  // room is therefore at least 1 on each pass.
  void write(std::string_view data) override {
    check_alive();
    const std::uint64_t part = http_.settings().part_bytes;
    while (!data.empty()) {
      const std::size_t room = static_cast<std::size_t>(part - buffer_.size());
      const std::size_t n = std::min(room, data.size());
      buffer_.append(data.substr(0, n));
      data.remove_prefix(n);
      size_ += n;
      if (buffer_.size() >= part) start_part();
    }
  }

  void commit() override {
    check_alive();
    dead_ = true;  // whatever happens below, no more writes
    // No upload id means that the buffer never filled, so it holds the entire object, possibly
    // zero bytes.
    if (upload_id_.empty()) {
      put_whole();
    } else {
      // This last part may be shorter than the others, which S3 allows for the final part alone.
      // An empty buffer adds no part.
      if (!buffer_.empty()) start_part();
      guarded([&] {
        while (!in_flight_.empty()) collect_oldest_part();
        complete();
      });
    }
    // Set only after success. upload_id_ is still filled in after a completed upload, so this flag
    // is what keeps the destructor from aborting it.
    committed_ = true;
  }

  std::uint64_t size() const override { return size_; }

 private:
  void put_whole() {
    S3Request request{"PUT", path_};
    // The body is a view of buffer_, which must stay unchanged until send() returns.
    request.body = buffer_;
    const S3Reply reply = http_.send(request);
    if (!success(reply.status)) refused("store", key_, reply);
    buffer_.clear();
  }

  void start_upload() {
    // The '=' after the valueless name matches the form in which Signature V4 signs such a
    // parameter.
    S3Request request{"POST", path_, "uploads="};
    const S3Reply reply = http_.send(request);
    const auto id = success(reply.status) ? parse_upload_id(reply.body) : std::nullopt;
    if (!id) refused("start a multipart upload of", key_, reply);
    upload_id_ = *id;
  }

  void check_alive() const {
    if (dead_) throw ObjectError("the write of " + key_ + " has ended");
  }

  // Runs `step`; when it throws, the write is dead and its upload aborted before the error goes on.
  template <typename Step>
  void guarded(Step step) {
    try {
      step();
    } catch (...) {
      dead_ = true;
      // Parts still under way could be stored after the abort and be left behind, so they have to
      // end first.
      wait_for_parts();
      abort_upload();
      throw;
    }
  }

  // Hands the full buffer to a thread of its own, once fewer than parallel_parts are in flight.
  void start_part() {
    guarded([&] {
      // The upload is opened with the first full buffer, so small objects never need one.
      if (upload_id_.empty()) start_upload();
      // A negative setting would become a huge size_t and lift the limit on threads; max() rules
      // that out.
      const auto parallel = static_cast<std::size_t>(std::max(1, http_.settings().parallel_parts));
      // With a limit of 4, the fifth part waits for the first. Parts at the front that have
      // already ended are collected too, so their errors surface at the next part and not only at
      // commit().
      while (!in_flight_.empty() &&
             (in_flight_.size() >= parallel ||
              in_flight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        collect_oldest_part();
      // Part numbers start at 1, and partNumber sorts before uploadId as the signature needs.
      const std::string query = "partNumber=" + std::to_string(++parts_started_) +
                                "&uploadId=" + s3_encode(upload_id_);
      try {
        // std::async copies or moves its arguments, so the thread owns its path, query, key and
        // bytes; http_ alone is shared.
        in_flight_.push_back(std::async(std::launch::async, send_part, std::ref(http_), path_,
                                        query, key_, std::move(buffer_)));
      } catch (const std::system_error& e) {
        throw ObjectError("could not start sending a part of " + key_ + ": " + e.what());
      }
      // A moved-from string has an unspecified value, so the next part starts from a fresh one.
      buffer_ = std::string();
    });
  }

  // Waits for the oldest part in flight and keeps its ETag; throws its error.
  void collect_oldest_part() {
    // Taken out of the queue before get(), which may throw and leaves the future invalid;
    // wait_for_parts() must not wait on such a future.
    auto oldest = std::move(in_flight_.front());
    in_flight_.pop_front();
    etags_.push_back(oldest.get());
  }

  // Lets every part in flight end, whatever its outcome.
  void wait_for_parts() noexcept {
    // wait() does not rethrow a part's error as get() would, which this noexcept method could not
    // let out.
    for (auto& part : in_flight_) part.wait();
    in_flight_.clear();
  }

  void complete() {
    // The ETag at index i belongs to part i + 1, which holds because parts are collected in the
    // order they were started. The body must outlive the request that views it.
    const std::string body = complete_upload_body(etags_);
    S3Request request{"POST", path_, "uploadId=" + s3_encode(upload_id_)};
    request.body = body;
    request.headers.push_back("Content-Type: application/xml");
    const S3Reply reply = http_.send(request);
    // A completion can fail after its 200 status: the error is then in the body.
    if (!success(reply.status) || parse_s3_error(reply.body) ||
        reply.body.find("CompleteMultipartUploadResult") == std::string::npos)
      refused("complete the upload of", key_, reply);
  }

  // Aborts the multipart upload, if one was started; a failure leaves it for abort_stale_writes.
  void abort_upload() noexcept {
    if (upload_id_.empty()) return;
    try {
      S3Request request{"DELETE", path_, "uploadId=" + s3_encode(upload_id_)};
      http_.send(request);
    } catch (...) {
    }
    // Cleared even when the request failed, so the abort is tried once.
    upload_id_.clear();
  }

  S3Http& http_;
  std::string path_, key_;
  std::string buffer_;
  std::string upload_id_;
  std::deque<std::future<std::string>> in_flight_;  // in part-number order
  std::vector<std::string> etags_;
  int parts_started_ = 0;
  std::uint64_t size_ = 0;
  bool dead_ = false;
  bool committed_ = false;
};

// Range ends are inclusive: offset 100 and length 50 give "bytes=100-149", and no length gives
// "bytes=100-". A length of 0 has no such form, so read() answers it beforehand.
std::string range_header(std::uint64_t offset, std::optional<std::uint64_t> length) {
  std::string range = "Range: bytes=" + std::to_string(offset) + "-";
  if (length) range += std::to_string(offset + *length - 1);
  return range;
}

}  // namespace

S3ObjectStore::S3ObjectStore(std::shared_ptr<S3Http> http, std::string prefix)
    : http_(std::move(http)), prefix_(std::move(prefix)) {
  if (!prefix_.empty() && (prefix_.back() != '/' || !valid_object_prefix(prefix_)))
    throw std::invalid_argument("an object store prefix must be a key followed by '/'");
}

// The key goes into the path without encoding, so it is checked here first; the prefix was checked
// by the constructor.
std::string S3ObjectStore::path_of(const std::string& key) const {
  check_object_key(key);
  return "/" + http_->settings().bucket + "/" + prefix_ + key;
}

// The writer keeps a plain reference to the S3Http, which must therefore outlive it.
std::unique_ptr<ObjectWriter> S3ObjectStore::put(const std::string& key) {
  return std::make_unique<S3Writer>(*http_, path_of(key), key);
}

std::uint64_t S3ObjectStore::read(const std::string& key, std::uint64_t offset,
                                  std::optional<std::uint64_t> length, const ObjectSink& sink) {
  const std::string path = path_of(key);
  // An empty range cannot be asked for over HTTP, but a missing object must still be reported, so
  // the size is looked up instead.
  if (length && *length == 0) {
    if (!size(key)) throw ObjectNotFound(key);
    return 0;
  }
  std::uint64_t given = 0;
  const ObjectSink counting = [&](std::string_view piece) {
    // Counted before the sink runs, so the piece at which the sink stops is part of the result.
    given += piece.size();
    return sink(piece);
  };
  S3Request request{"GET", path};
  request.sink = &counting;
  if (offset > 0 || length) request.headers.push_back(range_header(offset, length));
  const S3Reply reply = http_->send(request);
  if (reply.stopped || success(reply.status)) return given;
  if (reply.status == 404) throw ObjectNotFound(key);
  // 416 means that no byte of the range exists. Reading 10 bytes at offset 0 of an empty object
  // ends here and gives 0, while the same answer for any other object is a range error; the extra
  // lookup tells them apart.
  if (reply.status == 416) {
    const auto total = size(key);
    if (!total) throw ObjectNotFound(key);
    if (*total == 0 && offset == 0) return 0;
    throw ObjectRangeError("the range starts past the end of " + key);
  }
  refused("read", key, reply);
}

std::optional<std::uint64_t> S3ObjectStore::size(const std::string& key) {
  S3Request request{"HEAD", path_of(key)};
  const S3Reply reply = http_->send(request);
  if (reply.status == 404) return std::nullopt;
  // A success without a Content-Length counts as a failure, since there is no size to give.
  if (!success(reply.status) || reply.length < 0) refused("look up", key, reply);
  return static_cast<std::uint64_t>(reply.length);
}

void S3ObjectStore::remove(const std::string& key) {
  S3Request request{"DELETE", path_of(key)};
  const S3Reply reply = http_->send(request);
  // A missing object is already removed, so 404 is accepted and the call can be repeated.
  if (!success(reply.status) && reply.status != 404) refused("remove", key, reply);
}

void S3ObjectStore::list(const std::string& prefix, const ObjectVisitor& visit) {
  if (!valid_object_prefix(prefix)) throw std::invalid_argument("not a valid key prefix");
  const std::string bucket = "/" + http_->settings().bucket;
  std::optional<std::string> token;
  do {
    // Query names in sorted order: the signature covers them as sent.
    S3Request request{"GET", bucket,
                      (token ? "continuation-token=" + s3_encode(*token) + "&" : "") +
                          "list-type=2&prefix=" + s3_encode(prefix_ + prefix)};
    const S3Reply reply = http_->send(request);
    const auto page = success(reply.status) ? parse_list_objects(reply.body) : std::nullopt;
    if (!page) refused("list", prefix_ + prefix, reply);
    for (const auto& object : page->objects) {
      // Callers see keys without the store's prefix: with "uploads/", the listed "uploads/a" is
      // visited as "a". Listed keys that are not valid object keys are passed over.
      if (object.key.compare(0, prefix_.size(), prefix_) != 0) continue;
      ObjectInfo info{object.key.substr(prefix_.size()), object.size, object.modified};
      if (valid_object_key(info.key)) visit(info);
    }
    // A store that hands back the same token again would keep this loop running forever.
    if (page->next_token && page->next_token == token) refused("list", prefix_ + prefix, reply);
    token = page->next_token;
  } while (token);
}

// Age is counted from the start of an upload, not from its latest part, so it must exceed the
// longest write that may still be running; otherwise that write loses its upload. The result
// counts uploads that are gone, including those answered with 404; other refusals are passed over.
int S3ObjectStore::abort_stale_writes(std::chrono::seconds age) {
  const std::string bucket = "/" + http_->settings().bucket;
  const std::int64_t cutoff = static_cast<std::int64_t>(std::time(nullptr)) - age.count();
  std::optional<std::pair<std::string, std::string>> markers;
  int aborted = 0;
  do {
    // The names are added in sorted order for the signature: key-marker, prefix, upload-id-marker,
    // uploads.
    std::string query = markers ? "key-marker=" + s3_encode(markers->first) + "&" : "";
    query += "prefix=" + s3_encode(prefix_);
    if (markers) query += "&upload-id-marker=" + s3_encode(markers->second);
    query += "&uploads=";
    S3Request request{"GET", bucket, query};
    const S3Reply reply = http_->send(request);
    const auto page = success(reply.status) ? parse_multipart_uploads(reply.body) : std::nullopt;
    if (!page) refused("list the unfinished uploads under", prefix_, reply);
    for (const auto& upload : page->uploads) {
      const auto started = parse_s3_time(upload.initiated);
      // An upload whose start time cannot be read is left alone, as its age is unknown.
      if (!started || *started > cutoff || upload.key.compare(0, prefix_.size(), prefix_) != 0)
        continue;
      const std::string key = upload.key.substr(prefix_.size());
      if (!valid_object_key(key)) continue;
      S3Request abort{"DELETE", path_of(key), "uploadId=" + s3_encode(upload.upload_id)};
      const S3Reply answer = http_->send(abort);
      if (success(answer.status) || answer.status == 404) ++aborted;
    }
    if (page->next_markers && page->next_markers == markers)
      refused("list the unfinished uploads under", prefix_, reply);
    markers = page->next_markers;
  } while (markers);
  return aborted;
}

std::string S3ObjectStore::describe() const {
  return "S3 bucket " + http_->settings().bucket + " at " + http_->settings().endpoint;
}

}  // namespace quillet
