/*
 * Splits a multipart/form-data body into parts as its bytes arrive, in chunks of any size.
 * multipart_boundary takes the boundary from the Content-Type; the parser built from it goes from
 * preamble to boundary, headers and body, then back to the boundary for the next part. feed
 * appends to buffer_ and calls step until that needs more input. A true result from feed does not
 * mean the body is complete, so a caller must ask finished() once the input ends. Failure is
 * final.
 */
#include "transport/multipart.h"

#include "support/support.h"

namespace quillet {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in a header value such as `form-data; name="file"`, unquoted.
std::string parameter(std::string_view value, std::string_view key) {
  // Semicolons inside quotes do not split: `form-data; name="a;b"` has the items `form-data`,
  // skipped for want of an equals sign, and `name="a;b"`, which gives a;b. The first matching key
  // wins, and an absent one gives an empty string.
  size_t pos = 0;
  while (pos < value.size()) {
    size_t semi = pos;
    bool quoted = false;
    for (; semi < value.size(); ++semi) {
      if (value[semi] == '"') quoted = !quoted;
      if (value[semi] == ';' && !quoted) break;
    }
    const std::string_view item = trim(value.substr(pos, semi - pos));
    pos = semi + 1;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || !equals_ignoring_case(trim(item.substr(0, eq)), key))
      continue;
    std::string_view v = trim(item.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return "";
}

bool valid_boundary(const std::string& b) {
  if (b.empty() || b.size() > 70) return false;
  for (unsigned char c : b)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
  const auto semi = content_type.find(';');
  if (!equals_ignoring_case(trim(content_type.substr(0, semi)), "multipart/form-data")) return "";
  if (semi == std::string_view::npos) return "";
  const std::string b = parameter(content_type.substr(semi + 1), "boundary");
  return valid_boundary(b) ? b : "";
}

// The buffer starts with a CRLF that the body did not send, so a body that opens directly with its
// first boundary still matches the delimiter, which begins with CRLF.
MultipartParser::MultipartParser(const std::string& boundary)
    : delimiter_("\r\n--" + boundary), buffer_("\r\n") {}

bool MultipartParser::fail(const std::string& why) {
  state_ = State::kFailed;
  error_ = why;
  buffer_.clear();
  return false;
}

bool MultipartParser::feed(std::string_view data, const MultipartContentHeader& on_part,
                           const ContentReceiver& on_data) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone) return true;  // the epilogue is ignored
  buffer_.append(data);
  bool more = true;
  while (more) {
    if (!step(on_part, on_data, more)) return false;
  }
  return true;
}

// Advances by one state; `more` turns false when the buffer holds too little to go on.
bool MultipartParser::step(const MultipartContentHeader& on_part, const ContentReceiver& on_data,
                           bool& more) {
  switch (state_) {
    case State::kPreamble: {
      const auto at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        if (buffer_.size() > kMaxPreamble) return fail("The multipart body has no boundary.");
        more = false;
        return true;
      }
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::kAfterBoundary;
      return true;
    }
    case State::kAfterBoundary:
      if (buffer_.size() < 2) {
        more = false;
        return true;
      }
      if (buffer_.compare(0, 2, "--") == 0) {
        state_ = State::kDone;
        buffer_.clear();
        more = false;
        return true;
      }
      if (buffer_.compare(0, 2, "\r\n") != 0) return fail("The multipart body is malformed.");
      buffer_.erase(0, 2);
      state_ = State::kHeaders;
      return true;
    case State::kHeaders:
      return read_headers(on_part, more);
    case State::kBody: {
      const auto at = buffer_.find(delimiter_);
      // The last bytes may be the start of a delimiter cut by the end of the chunk, so they are
      // held back. With boundary "abc" the delimiter has 7 bytes: 100 buffered bytes without a
      // match emit 94 and keep 6.
      const size_t keep = delimiter_.size() - 1;
      const size_t emit =
          at != std::string::npos ? at : (buffer_.size() > keep ? buffer_.size() - keep : 0);
      // The empty message marks a refusal by the callback rather than a malformed body. The
      // pointer is good only during the call, as the bytes are erased next.
      if (emit > 0 && !on_data(buffer_.data(), emit)) return fail("");
      if (at == std::string::npos) {
        buffer_.erase(0, emit);
        more = false;
        return true;
      }
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::kAfterBoundary;
      return true;
    }
    default:
      more = false;
      return true;
  }
}

bool MultipartParser::read_headers(const MultipartContentHeader& on_part, bool& more) {
  const auto end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (buffer_.size() > kMaxHeaderBlock) return fail("A multipart part header is too large.");
    more = false;
    return true;
  }
  // A chunk can bring an oversized block together with its end, so the limit is checked here too.
  if (end > kMaxHeaderBlock) return fail("A multipart part header is too large.");
  // Counted only once the header block is complete, so waiting for more input does not count a
  // part twice. The 64th part passes and the 65th fails.
  if (++parts_ > kMaxParts) return fail("The multipart body has too many parts.");
  MultipartFormData part;
  std::string_view block(buffer_.data(), end);
  while (!block.empty()) {
    const auto eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail("A multipart part header is malformed.");
    const std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Disposition")) {
      part.name = parameter(value, "name");
      part.filename = parameter(value, "filename");
    } else if (equals_ignoring_case(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  // block points into buffer_, so these bytes may go only after the loop; part holds its own
  // copies.
  buffer_.erase(0, end + 4);
  state_ = State::kBody;
  if (!on_part(part)) return fail("");
  return true;
}

}  // namespace quillet
