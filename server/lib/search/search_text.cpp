#include "search/search_text.h"

#include <algorithm>
#include <vector>

#include "stories/sanitizer.h"

namespace quillet {
namespace {

using json = nlohmann::json;

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not one.
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// `text` as valid UTF-8 without control characters: each offending byte becomes a blank
// (line breaks are kept), so the index's snippet marks can never come from a story.
std::string clean_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 0 || (n == 1 && (b < 0x20 || b == 0x7F) && b != '\n')) {
      out += ' ';
      i += n ? n : 1;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string text_field(const json& doc, const char* name) {
  const auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? clean_text(it->get_ref<const std::string&>()) : "";
}

void add_line(std::string& to, const std::string& line) {
  if (line.empty()) return;
  if (!to.empty()) to += '\n';
  to += line;
}

std::string chapter_titles_of(const json& doc) {
  std::string titles;
  if (const auto it = doc.find("chapters"); it != doc.end() && it->is_array())
    for (const auto& chapter : *it)
      if (chapter.is_object()) add_line(titles, text_field(chapter, "label"));
  if (const auto it = doc.find("recordingLabels"); it != doc.end() && it->is_object())
    for (const auto& label : *it)
      if (label.is_string()) add_line(titles, clean_text(label.get_ref<const std::string&>()));
  return titles;
}

std::string transcripts_of(const json& doc) {
  std::string texts;
  const auto it = doc.find("recordings");
  if (it == doc.end() || !it->is_object()) return texts;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    const auto t = entry.find("transcript");
    if (t == entry.end() || !t->is_string()) continue;
    const std::string plain = transcript_plain_text(t->get_ref<const std::string&>());
    if (plain.empty()) continue;
    if (!texts.empty()) texts += "\n\n";
    texts += clean_text(plain);
  }
  return texts;
}

bool is_word_byte(unsigned char b) {
  return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// The byte length of `word`'s first `max` bytes, cut back to a character boundary.
size_t cut_at_character(std::string_view word, size_t max) {
  if (word.size() <= max) return word.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The words of `typed`: runs of letters and digits (any non-ASCII character counts as one);
// ASCII punctuation, quotes and operators separate them.
std::vector<std::string> query_words(std::string_view typed) {
  constexpr size_t kMaxWordBytes = 64;
  const std::string text = clean_text(typed.substr(0, cut_at_character(typed, kMaxQueryBytes)));
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size() && words.size() < kMaxQueryWords) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    size_t end = i;
    while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (end > i) {
      const std::string_view word(text.data() + i, end - i);
      words.emplace_back(word.substr(0, cut_at_character(word, kMaxWordBytes)));
    }
    i = end;
  }
  return words;
}

}  // namespace

SearchText search_text_of(const json& doc) {
  return SearchText{text_field(doc, "storyName"), text_field(doc, "userName"),
                    text_field(doc, "place"),     text_field(doc, "category"),
                    text_field(doc, "summary"),   chapter_titles_of(doc),
                    transcripts_of(doc)};
}

// Where to end a part that should end at `at`: before the next blank near it, else before the
// last blank near it, else at the text's end when that is near, else at a character boundary.
size_t part_end(std::string_view text, size_t start, size_t at) {
  constexpr size_t kNear = 256;
  if (at >= text.size()) return text.size();
  const size_t next = text.find_first_of(" \n", at);
  if (next != std::string_view::npos && next - at <= kNear) return next;
  const size_t last = text.find_last_of(" \n", at);
  if (last != std::string_view::npos && last > start && at - last <= kNear) return last;
  if (text.size() - at <= kNear) return text.size();
  return std::max(start, cut_at_character(text, at));
}

std::array<std::string_view, kTranscriptParts> transcript_parts(std::string_view text) {
  constexpr size_t kMinPartBytes = 2048;
  const size_t target = std::max(kMinPartBytes, text.size() / kTranscriptParts + 1);
  std::array<std::string_view, kTranscriptParts> parts;
  size_t start = 0;
  for (size_t k = 1; k < kTranscriptParts; ++k) {
    const size_t end = part_end(text, start, std::max(start, k * target));
    parts[k - 1] = text.substr(start, end - start);
    start = end;
  }
  parts[kTranscriptParts - 1] = text.substr(start);
  return parts;
}

std::vector<std::string> search_words_of(std::string_view typed) { return query_words(typed); }

bool is_published_story(const json& doc) {
  const auto it = doc.find("status");
  return it != doc.end() && it->is_string() && *it == "published";
}

std::string snippet_html(std::string_view raw) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && raw[i] != kMarkOpen[0] && raw[i] != kMarkClose[0]) continue;
    out += escape_html(raw.substr(start, i - start));
    if (i < raw.size()) out += raw[i] == kMarkOpen[0] ? "<mark>" : "</mark>";
    start = i + 1;
  }
  return out;
}

}  // namespace quillet
