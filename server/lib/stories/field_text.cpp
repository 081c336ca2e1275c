/*
 * Counts and filters UTF-8 text byte by byte without decoding it; the check and the removal share
 * control_at, so they agree on what a control character is.
 */
#include "stories/field_text.h"

namespace quillet {
namespace {

// Length in bytes of the control character at `text[i]`, or 0 when there is none.
size_t control_at(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
  if (c == 0x7F) return 1;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F. The lead byte is required because 80 to 9F
  // alone also occur inside other characters.
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

std::string with_thousands(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 gets one at 6 and at 3 left,
    // giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t n = 0;
  // Continuation bytes (10xxxxxx) are not counted, so the two bytes of "é" add one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool has_control_chars(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (control_at(text, i) > 0) return true;
  return false;
}

std::string without_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t skip = control_at(text, i);
    if (skip == 0) {
      out += text[i];
    } else {
      // The loop's own ++i steps over the last byte.
      i += skip - 1;
    }
  }
  return out;
}

std::string too_long_reason(size_t max_chars, size_t has_chars) {
  return "may have at most " + with_thousands(max_chars) + " characters (it has " +
         with_thousands(has_chars) + ").";
}

}  // namespace quillet
