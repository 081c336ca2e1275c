// Free text that clients store (story fields, settings, account names): how long each may be and
// which characters are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

// Longest texts, in characters (Unicode code points), far above what any real story needs.
inline constexpr size_t kMaxNameChars = 500;           // titles, names, places, categories, labels
inline constexpr size_t kMaxDateChars = 100;           // dates as typed
inline constexpr size_t kMaxKeyChars = 200;            // chapter keys
inline constexpr size_t kMaxSummaryChars = 100000;     // a story's summary
inline constexpr size_t kMaxTranscriptChars = 5000000; // one chapter's text (markup included)
inline constexpr size_t kMaxChapterCount = 500;        // chapters, and recording entries, per story

// Number of characters (code points) of UTF-8 text.
size_t char_count(std::string_view text);

// Whether `text` holds a control character that text never needs: C0 controls other than tab,
// line feed and carriage return, DEL, and the C1 controls U+0080..U+009F.
bool has_control_chars(std::string_view text);

// `text` without the control characters that has_control_chars() finds; everything else kept.
std::string without_control_chars(std::string_view text);

// "may have at most 500 characters (it has 812)." for messages that name their field.
std::string too_long_reason(size_t max_chars, size_t has_chars);

}  // namespace quillet
