// The short passage of a story's text that a search result shows, with the matched words marked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace quillet {

// The index words a search looks for; the last one also matches as a prefix when `last_is_prefix`.
struct SearchTerms {
  std::vector<std::string> words;
  bool last_is_prefix = false;

  bool matches(std::string_view word) const;
};

// The index words of what a user typed (search_words_of, folded), at most kMaxQueryWords; the
// last is a prefix when it ends what was typed and is long enough not to expand to too many
// index words.
SearchTerms search_terms_of(std::string_view typed);

// About sixteen words of `text` around the first word of `terms` that it holds (its start when
// it holds none), every matched word between kMarkOpen and kMarkClose, "…" where the text goes
// on. Reads the text only as far as the passage. When `text` is only the start of a longer text
// (`whole` false), answers nothing unless the passage lies wholly within it.
std::optional<std::string> snippet_of(std::string_view text,
                                      const SearchTerms& terms, bool whole = true);

// `snippet` of text column `column` as a result shows it: a later part of the chapters' texts
// continues what comes before it, so it starts with "…".
std::string continued_snippet(int column, std::string snippet);

}  // namespace quillet
