#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Splits a byte stream into lines as it arrives. Of the data not yet taken, a line ends at the
// first "\n", or, when the data holds none, at the first "\r"; the terminator stays in the line.
// Data with neither waits for more; `finish` hands over what is left, without a terminator.
class LineReader {
 public:
  // Appends `chunk` and returns every line it completes, in order.
  std::vector<std::string> feed(std::string_view chunk);
  // The partial last line, if any, at the end of the stream.
  std::vector<std::string> finish();

 private:
  std::string pending_;
};

}  // namespace quillet
