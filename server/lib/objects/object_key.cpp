/*
 * Decides which strings may serve as object keys by checking each slash-separated name in turn.
 */
#include "objects/object_key.h"

#include <stdexcept>
#include <string>

namespace quillet {
namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool valid_name(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..".
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (!name_char(c)) return false;
  return true;
}

}  // namespace

bool valid_object_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxObjectKey) return false;
  // "a/b" passes as "a", then "b"; "a//b", "/a" and "a/" each yield an empty name and fail.
  while (true) {
    const auto slash = key.find('/');
    if (!valid_name(key.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    key.remove_prefix(slash + 1);
  }
}

bool valid_object_prefix(std::string_view prefix) {
  if (prefix.empty()) return true;
  // Only one slash is dropped, so "rec/" passes but "rec//" and "/" do not.
  if (prefix.back() == '/') prefix.remove_suffix(1);
  return valid_object_key(prefix);
}

void check_object_key(std::string_view key) {
  if (!valid_object_key(key))
    throw std::invalid_argument("not a valid object key: \"" +
                                std::string(key.substr(0, 80)) + "\"");
}

}  // namespace quillet
