#include "search/words.h"

#include <glib.h>

#include <array>

#include "support/support.h"

namespace quillet {
namespace {

// Whether `ch` of category `type` belongs to words: letters, numbers, private use, and the marks
// that complete letters in many scripts (not the variation selectors that follow emoji).
bool is_word_category(char32_t ch, GUnicodeType type) {
  switch (type) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
      return !(ch >= 0xFE00 && ch <= 0xFE0F) && !(ch >= 0xE0100 && ch <= 0xE01EF);
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_PRIVATE_USE:
      return true;
    default:
      return false;
  }
}

// `ch` without its accents when it is an ASCII letter with one or more of them, else `ch`.
char32_t without_accents(char32_t ch) {
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  const gsize count = g_unichar_fully_decompose(ch, FALSE, parts, G_N_ELEMENTS(parts));
  if (count < 2 || parts[0] >= 0x80 || !g_ascii_isalpha(static_cast<gchar>(parts[0]))) return ch;
  for (gsize i = 1; i < count; ++i)
    if (g_unichar_type(parts[i]) != G_UNICODE_NON_SPACING_MARK) return ch;
  return parts[0];
}

// The code point at `text[i]` and its length in bytes; length 0 for an invalid sequence.
std::pair<char32_t, size_t> decode(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return {0, 0};
  if (n == 1) return {b, 1};
  char32_t ch = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    ch = (ch << 6) | (c & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (ch < kLeast[n] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return {0, 0};
  return {ch, n};
}

}  // namespace

bool is_combining_accent(char32_t ch) { return ch >= 0x300 && ch <= 0x36F; }

namespace {

char32_t fold_uncached(char32_t ch) {
  if (ch < 0x80) {
    if (ch >= 'A' && ch <= 'Z') return ch + ('a' - 'A');
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ? ch : 0;
  }
  if (is_combining_accent(ch)) return kDropped;
  if (!is_word_category(ch, g_unichar_type(ch))) return 0;
  if (ch == 0x131) return ch;  // dotless ı is a letter of its own, as case folding keeps it
  // Lower case of the upper case: one letter for each (µ and μ, ς and σ, ſ and s) as case folding
  // has it, without turning one letter into two (ß stays ß).
  return without_accents(g_unichar_tolower(g_unichar_toupper(ch)));
}

// Characters of one or two UTF-8 bytes (Latin, Greek, Cyrillic, Hebrew, Arabic...) folded once.
constexpr char32_t kCachedBelow = 0x800;

}  // namespace

char32_t fold_word_character(char32_t ch) {
  static const auto cached = [] {
    std::array<char32_t, kCachedBelow> folded{};
    for (char32_t c = 0; c < kCachedBelow; ++c) folded[c] = fold_uncached(c);
    return folded;
  }();
  return ch < kCachedBelow ? cached[ch] : fold_uncached(ch);
}

namespace words_detail {

void split(std::string_view text, void* ctx, OnWord on_word) {
  // A word whose characters all fold to themselves is passed as the text's own bytes; `folded`
  // is filled only from the first character that changes.
  std::string folded;
  bool copied = false;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i <= text.size();) {
    auto [ch, size] = i < text.size() ? decode(text, i) : std::pair<char32_t, size_t>{0, 1};
    const char32_t fold = size ? fold_word_character(ch) : 0;
    if (fold != 0 && fold != ch && !copied && start != std::string_view::npos) {
      folded.assign(text.substr(start, i - start));
      copied = true;
    }
    if (fold == kDropped) {
      if (!copied && start != std::string_view::npos) {  // the word goes on without it
        folded.assign(text.substr(start, i - start));
        copied = true;
      }
    } else if (fold) {
      if (start == std::string_view::npos) {
        start = i;
        copied = fold != ch;
        folded.clear();
      }
      if (copied) append_utf8(folded, fold);
    } else if (start != std::string_view::npos) {
      const std::string_view word = copied ? std::string_view(folded) : text.substr(start, i - start);
      if (!word.empty() && !on_word(ctx, word, start, i)) return;
      start = std::string_view::npos;
      copied = false;
    }
    i += size ? size : 1;
  }
}

}  // namespace words_detail
}  // namespace quillet
