// Decoding of the `save_export` arguments: nlohmann::json is the parser; a byte array of plain
// integers, the bulk of a large export, is read by a purpose-built scanner and left out of it.
#include <nlohmann/json.hpp>
#include <optional>

#include "save_export.h"

namespace quillet {
namespace {

using nlohmann::json;

std::string invalid(std::string_view arg, std::string_view problem) {
  return "invalid args `" + std::string(arg) +
         "` for command `save_export`: " + std::string(problem);
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// End of the string that starts at the quote `i`, past its closing quote; npos if unterminated.
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// End of the JSON value that starts at `i` (its structure only; the parser checks the rest).
std::size_t skip_value(std::string_view s, std::size_t i) {
  int depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = skip_string(s, i);
      if (i == std::string_view::npos) return i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    }
    if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) return i;
    ++i;
  }
  return depth == 0 ? i : std::string_view::npos;
}

// Reads "[n,n,...]" of integers 0..255 starting at `i`; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> scan_bytes(std::string_view s, std::size_t i,
                                                    std::size_t end) {
  std::vector<std::uint8_t> out;
  out.reserve((end - i) / 3);
  i = skip_ws(s, i + 1);
  if (i < end && s[i] == ']') return out;
  for (;;) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (i < end && s[i] >= '0' && s[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(s[i++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && s[i - digits] == '0')) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
    i = skip_ws(s, i);
    if (i < end && s[i] == ',') {
      i = skip_ws(s, i + 1);
      continue;
    }
    if (i + 1 == end && s[i] == ']') return out;
    return std::nullopt;
  }
}

// When the top-level member "data" is a plain byte array: its bytes, and `rest` becomes the text
// with that array replaced by []. nullopt leaves everything to the general path.
std::optional<std::vector<std::uint8_t>> split_byte_array(std::string_view s, std::string& rest) {
  std::size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_ws(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    std::size_t key_end = skip_string(s, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    std::string_view key = s.substr(i, key_end - i);
    i = skip_ws(s, key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    std::size_t value = skip_ws(s, i + 1);
    std::size_t value_end = skip_value(s, value);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (key == "\"data\"" && s[value] == '[') {
      auto bytes = scan_bytes(s, value, value_end);
      if (!bytes) return std::nullopt;
      rest.assign(s.substr(0, value)).append("[]").append(s.substr(value_end));
      return bytes;
    }
    i = skip_ws(s, value_end);
    if (i < s.size() && s[i] == ',') i = skip_ws(s, i + 1);
  }
  return std::nullopt;
}

std::string type_name(const json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return "integer " + value.dump();
  if (value.is_number_float()) return "floating point " + value.dump();
  return std::string(value.type_name()) + (value.is_string() ? " " + value.dump() : "");
}

// The bytes of `value`, which must be an array of integers 0..255.
std::variant<std::vector<std::uint8_t>, std::string> decode_bytes(const json& value) {
  if (!value.is_array())
    return invalid("data", "expected an array of bytes, found " + type_name(value));
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    const json& item = value[index];
    bool integral = item.is_number_integer() || item.is_number_unsigned();
    if (!integral || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
      return invalid("data", "expected an integer from 0 to 255 at index " + std::to_string(index) +
                                 ", found " + type_name(item));
    out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return out;
}

}  // namespace

std::variant<SaveExportArgs, std::string> decode_save_export_args(std::string_view args_json) {
  std::string rest;
  std::optional<std::vector<std::uint8_t>> fast = split_byte_array(args_json, rest);
  json args = json::parse(fast ? std::string_view(rest) : args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return invalid("filename", "the arguments are not a JSON object");
  SaveExportArgs out;
  auto filename = args.find("filename");
  if (filename == args.end()) return invalid("filename", "missing required key filename");
  if (!filename->is_string())
    return invalid("filename", "expected a string, found " + type_name(*filename));
  out.filename = filename->get<std::string>();
  if (fast) {
    out.data = std::move(*fast);
    return out;
  }
  auto data = args.find("data");
  if (data == args.end()) return invalid("data", "missing required key data");
  auto bytes = decode_bytes(*data);
  if (auto* error = std::get_if<std::string>(&bytes)) return *error;
  out.data = std::move(std::get<std::vector<std::uint8_t>>(bytes));
  return out;
}

}  // namespace quillet
