// The words of a text as the search index sees them, the same for every storage engine: runs of
// letters, digits, private-use characters and the marks that complete letters; everything else
// separates them. Each word comes out folded: lower case, a Latin letter with accents becomes its
// plain ASCII letter, and combining accents are left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillet {

namespace words_detail {
// Answers whether to go on; `word` is folded, [start, end) are its bytes in the text.
using OnWord = bool (*)(void* ctx, std::string_view word, size_t start, size_t end);
void split(std::string_view text, void* ctx, OnWord on_word);
}  // namespace words_detail

// Calls on_word(word, start, end) for each word of `text` in order (folded, with its first byte
// and the byte after it), until it answers false. Invalid UTF-8 bytes separate words.
template <class OnWord>
void for_each_word(std::string_view text, OnWord&& on_word) {
  words_detail::split(text, &on_word, [](void* ctx, std::string_view word, size_t start, size_t end) {
    return static_cast<bool>((*static_cast<std::remove_reference_t<OnWord>*>(ctx))(word, start, end));
  });
}

// The folded form of one code point as it appears inside a word: 0 when it separates words,
// kDropped for a combining accent, which words leave out (so "e" followed by U+0301 is "e").
inline constexpr char32_t kDropped = 0xFFFFFFFF;
char32_t fold_word_character(char32_t ch);
bool is_combining_accent(char32_t ch);

}  // namespace quillet
