// Object keys: one or more names joined by '/', each of letters, digits, '-', '_' and '.', never
// starting with '.', at most kMaxObjectKey bytes in all. Such a key names nothing outside the
// folder or prefix of its store, whatever the engine.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

inline constexpr std::size_t kMaxObjectKey = 512;

bool valid_object_key(std::string_view key);
// A key prefix for listing: empty, a valid key, or a valid key followed by '/'.
bool valid_object_prefix(std::string_view prefix);
// Throws std::invalid_argument naming the key when it is not valid.
void check_object_key(std::string_view key);

}  // namespace quillet
