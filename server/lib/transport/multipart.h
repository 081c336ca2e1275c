// Streams a multipart/form-data body part by part, holding at most one part's header block and
// one boundary's length of its content in memory.
#pragma once

#include <string>
#include <string_view>

#include "transport/message.h"

namespace quillet {

// The boundary of a multipart/form-data Content-Type, or "" when it has none or an invalid one.
std::string multipart_boundary(std::string_view content_type);

class MultipartParser {
 public:
  static constexpr size_t kMaxHeaderBlock = 8 * 1024;
  static constexpr size_t kMaxPreamble = 8 * 1024;
  static constexpr int kMaxParts = 64;

  explicit MultipartParser(const std::string& boundary);

  // Takes the next bytes of the body: `on_part` at the start of each part, `on_data` with its
  // content. False once the body is malformed (error() says why) or a callback answered false.
  bool feed(std::string_view data, const MultipartContentHeader& on_part,
            const ContentReceiver& on_data);
  // Whether the closing boundary has been read.
  bool finished() const { return state_ == State::kDone; }
  const std::string& error() const { return error_; }

 private:
  enum class State { kPreamble, kAfterBoundary, kHeaders, kBody, kDone, kFailed };
  bool step(const MultipartContentHeader& on_part, const ContentReceiver& on_data, bool& more);
  bool fail(const std::string& why);
  bool read_headers(const MultipartContentHeader& on_part, bool& more);

  std::string delimiter_;  // CRLF "--" boundary
  std::string buffer_;
  State state_ = State::kPreamble;
  int parts_ = 0;
  std::string error_;
};

}  // namespace quillet
