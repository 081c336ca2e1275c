/*
 * Collects stream chunks in one buffer and cuts finished lines off its front, so a line may span
 * several `feed` calls.
 */
#include "line_reader.h"

namespace quillet {

std::vector<std::string> LineReader::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < pending_.size()) {
    std::string_view rest(pending_.data() + start, pending_.size() - start);
    std::size_t end = rest.find('\n');
    // With "a\rb\n" buffered, the line feed wins and the whole text is one line; "a\rb" alone
    // gives "a\r" and keeps "b".
    if (end == std::string_view::npos) end = rest.find('\r');
    if (end == std::string_view::npos) break;
    lines.emplace_back(rest.substr(0, end + 1));
    start += end + 1;
  }
  pending_.erase(0, start);
  return lines;
}

std::vector<std::string> LineReader::finish() {
  std::vector<std::string> lines;
  if (!pending_.empty()) lines.push_back(std::move(pending_));
  pending_.clear();
  return lines;
}

}  // namespace quillet
