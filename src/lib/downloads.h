#pragma once

#include <string>
#include <string_view>

namespace quillet::downloads {

// The file name for a download of `uri`: the third path segment from the end (else "story"), ".",
// and the last segment (else "html"); segments stay percent-encoded as in the address.
std::string file_name_for(std::string_view uri);

// `text` made safe between single quotes of a script string: backslash and quote escaped,
// line feed and carriage return written as \n and \r.
std::string escape_single_quoted(std::string_view text);

// The script that shows `message` through the page's alert().
inline std::string alert_script(std::string_view message) {
  return "alert('" + escape_single_quoted(message) + "')";
}

}  // namespace quillet::downloads
