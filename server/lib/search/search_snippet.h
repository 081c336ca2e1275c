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

// About sixteen words of `text` around the first word of `terms` that it holds (its start when
// it holds none), every matched word between kMarkOpen and kMarkClose, "…" where the text goes
// on. Reads the text only as far as the passage. When `text` is only the start of a longer text
// (`whole` false), answers nothing unless the passage lies wholly within it.
std::optional<std::string> snippet_of(std::string_view text,
                                      const SearchTerms& terms, bool whole = true);

}  // namespace quillet
