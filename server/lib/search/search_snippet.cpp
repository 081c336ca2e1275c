#include "search/search_snippet.h"

#include <algorithm>
#include <array>
#include <vector>

#include "search/search_text.h"
#include "search/words.h"

namespace quillet {
namespace {

constexpr size_t kWordsBefore = 5;
constexpr size_t kWords = 16;
// Most bytes of text without words kept before the first word or after the last.
constexpr size_t kMaxEdgeBytes = 48;

struct Span {
  int start;
  int end;
  bool marked;
};

// The words of the passage, and whether the text has words before and after them.
struct Passage {
  std::vector<Span> spans;
  bool words_before = false;
  bool words_after = false;
};

// The last kWordsBefore words seen, oldest first, into `spans`.
void keep_last_words(const std::array<Span, kWordsBefore>& ring, size_t seen, Passage& passage) {
  passage.words_before = seen > kWordsBefore;
  for (size_t i = seen - std::min(seen, kWordsBefore); i < seen; ++i)
    passage.spans.push_back(ring[i % kWordsBefore]);
}

// The first match with the words before and after it; when nothing matches, the last words.
Passage passage_of(std::string_view text, const SearchTerms& terms) {
  Passage passage;
  passage.spans.reserve(kWords);
  std::array<Span, kWordsBefore> ring{};
  size_t seen = 0;
  bool found = terms.words.empty();
  for_each_word(text, [&](std::string_view word, size_t at, size_t after) {
    const auto start = static_cast<int>(at), end = static_cast<int>(after);
    if (!found) {
      if (!terms.matches(word)) {
        ring[seen++ % kWordsBefore] = {start, end, false};
        return true;
      }
      found = true;
      keep_last_words(ring, seen, passage);
      passage.spans.push_back({start, end, true});
      return true;
    }
    if (passage.spans.size() == kWords) {
      passage.words_after = true;
      return false;
    }
    passage.spans.push_back({start, end, terms.matches(word)});
    return true;
  });
  if (!found) keep_last_words(ring, seen, passage);
  return passage;
}

}  // namespace

SearchTerms search_terms_of(std::string_view text) {
  const std::vector<std::string> typed = search_words_of(text);
  constexpr auto kMinPrefixCharacters = 3;
  SearchTerms terms;
  bool ends_typed = false;
  for (size_t i = 0; i < typed.size(); ++i) {
    ends_typed = false;
    for_each_word(typed[i], [&](std::string_view word, size_t, size_t) {
      if (terms.words.size() == kMaxQueryWords) return false;
      terms.words.emplace_back(word);
      ends_typed = i + 1 == typed.size();
      return true;
    });
  }
  terms.last_is_prefix =
      ends_typed && std::count_if(terms.words.back().begin(), terms.words.back().end(), [](char ch) {
                      return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                    }) >= kMinPrefixCharacters;
  return terms;
}

bool SearchTerms::matches(std::string_view word) const {
  for (size_t i = 0; i < words.size(); ++i) {
    if (word == words[i]) return true;
    if (last_is_prefix && i + 1 == words.size() && word.substr(0, words[i].size()) == words[i])
      return true;
  }
  return false;
}

namespace {

// The byte length of `text`'s first `max` bytes, cut back to a character boundary.
size_t utf8_cut(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  return max;
}

}  // namespace

std::optional<std::string> snippet_of(std::string_view text,
                                      const SearchTerms& terms, bool whole) {
  Passage passage = passage_of(text, terms);
  // The last word of a text's start may be cut: only a passage followed by a word is sure.
  if (!whole && !passage.words_after) return std::nullopt;
  if (passage.spans.empty()) return "";
  // A passage without the words (none found) shows the text's start instead.
  if (passage.words_before && std::none_of(passage.spans.begin(), passage.spans.end(),
                                           [](const Span& s) { return s.marked; }))
    return snippet_of(text, SearchTerms{}, whole);
  const auto first = static_cast<size_t>(passage.spans.front().start);
  std::string out = passage.words_before || first > kMaxEdgeBytes ? "…" : "";
  size_t at = out.empty() ? 0 : first;
  for (const Span& span : passage.spans) {
    out.append(text, at, static_cast<size_t>(span.start) - at);
    if (span.marked) out += kMarkOpen;
    out.append(text, static_cast<size_t>(span.start), static_cast<size_t>(span.end - span.start));
    if (span.marked) out += kMarkClose;
    at = static_cast<size_t>(span.end);
  }
  const std::string_view rest = text.substr(at);
  const size_t kept = passage.words_after ? 0 : utf8_cut(rest, kMaxEdgeBytes);
  out.append(rest.substr(0, kept));
  if (kept < rest.size()) out += "…";
  return out;
}

std::string continued_snippet(int column, std::string snippet) {
  constexpr int kFirstPart = 6;
  if (column > kFirstPart && !snippet.empty() && snippet.rfind("…", 0) != 0) snippet = "…" + snippet;
  return snippet;
}

}  // namespace quillet
