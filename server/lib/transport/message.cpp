/*
 * Looks up headers and query parameters for handlers and records how an answer's body is to be
 * produced. Lookups by position on Request and Response share nth_value, and CaseLess makes header
 * names match in any case, while parameter names stay case-sensitive. The body setters all go
 * through set_content, which drops the earlier body source, and then fill in the fields of their
 * own kind. Nothing is sent here: the setters only store bytes, callbacks or a file descriptor.
 */
#include "transport/message.h"

#include <algorithm>

#include "support/support.h"

namespace quillet {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename Map>
std::string nth_value(const Map& map, const std::string& key, size_t id) {
  // Equal keys keep their insertion order in a multimap, so id 0 is the first one added. An id
  // past the last value stops at the end and gives an empty string, just as a missing key does.
  auto [it, end] = map.equal_range(key);
  for (; it != end && id > 0; ++it, --id) {
  }
  return it == end ? std::string() : it->second;
}

}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

bool Request::has_header(const std::string& name) const {
  return headers.find(name) != headers.end();
}

std::string Request::get_header_value(const std::string& name, size_t id) const {
  return nth_value(headers, name, id);
}

template <>
std::uint64_t Request::get_header_value<std::uint64_t>(const std::string& name, size_t id) const {
  const std::string text = get_header_value(name, id);
  // At most 19 digits keep the value below 10^19, under the 64-bit limit of about 1.8 * 10^19, so
  // stoull cannot throw. A sign, a space or a twentieth digit gives 0, which a caller cannot tell
  // from a real "0".
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoull(text);
}

size_t Request::get_header_value_count(const std::string& name) const {
  return headers.count(name);
}

bool Request::has_param(const std::string& name) const {
  return params.find(name) != params.end();
}

std::string Request::get_param_value(const std::string& name, size_t id) const {
  return nth_value(params, name, id);
}

bool Request::is_multipart_form_data() const {
  const std::string type = ascii_lower(get_header_value("Content-Type"));
  return type.rfind("multipart/form-data", 0) == 0;
}

void Response::set_header(const std::string& name, const std::string& value) {
  // A value with a line break would let it add headers of its own choosing.
  if (value.find_first_of("\r\n") != std::string::npos ||
      name.find_first_of("\r\n: ") != std::string::npos)
    return;
  // emplace adds beside any value already there, so setting a name twice gives two headers;
  // set_content erases Content-Type first for this reason.
  headers.emplace(name, value);
}

bool Response::has_header(const std::string& name) const {
  return headers.find(name) != headers.end();
}

std::string Response::get_header_value(const std::string& name, size_t id) const {
  return nth_value(headers, name, id);
}

void Response::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  shared_body.reset();
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
  content_length.reset();
  provider = nullptr;
  chunked_provider = nullptr;
  writer = nullptr;
  file_fd = -1;
  file_owner.reset();
}

void Response::set_shared_content(std::shared_ptr<const std::string> bytes,
                                  const std::string& content_type) {
  // set_content has to come first, since it resets shared_body along with the other sources.
  set_content("", content_type);
  shared_body = std::move(bytes);
}

void Response::set_content_provider(size_t length, const std::string& content_type,
                                    ContentProvider p) {
  set_content("", content_type);
  content_length = length;
  provider = std::move(p);
}

void Response::set_file_content(int fd, size_t length, std::shared_ptr<const void> owner,
                                const std::string& content_type) {
  set_content("", content_type);
  content_length = length;
  file_fd = fd;
  file_owner = std::move(owner);
}

void Response::set_chunked_content_provider(const std::string& content_type,
                                            ChunkedContentProvider p) {
  set_content("", content_type);
  chunked_provider = std::move(p);
}

void Response::set_content_writer(const std::string& content_type, ContentWriter w,
                                  std::optional<size_t> length) {
  set_content("", content_type);
  content_length = length;
  writer = std::move(w);
}

}  // namespace quillet
