/*
 * Translates finished English texts by recognising which table entry produced them. The table's
 * English forms are split once into patterns of literals and placeholders; best_match finds the
 * one that fits and cuts out the embedded values, and translate_nested writes them into the target
 * text, translating each value the same way. language_of picks the target from the request header.
 * The values are views into the caller's text, which must outlive them.
 */
#include "http/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "support/support.h"

namespace quillet {
namespace {

constexpr int kMaxNesting = 3;         // values translated inside values, at most this deep
constexpr size_t kMaxLanguageItems = 64;

// An English text split at its placeholders: literals[i] comes before slots[i].
struct Pattern {
  std::vector<std::string> literals;  // one more than slots
  std::vector<int> slots;
  size_t literal_chars = 0;
  const Message* message = nullptr;
};

// The number of the placeholder "{N}" starting at `pos`, or 0 when there is none.
int placeholder_at(std::string_view text, size_t pos, size_t& length) {
  if (pos + 2 >= text.size() || text[pos] != '{') return 0;
  size_t end = pos + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == pos + 1 || end >= text.size() || text[end] != '}') return 0;
  length = end - pos + 1;
  return std::atoi(std::string(text.substr(pos + 1, end - pos - 1)).c_str());
}

// `The field "{1}" must be text.` gives the literals `The field "` and `" must be text.`, slots
// {1} and literal_chars 11 + 15 = 26.
Pattern parse_pattern(const Message& m) {
  Pattern p;
  p.message = &m;
  const std::string_view en = m.en;
  std::string literal;
  for (size_t i = 0; i < en.size();) {
    size_t length = 0;
    if (const int slot = placeholder_at(en, i, length)) {
      p.literals.push_back(std::move(literal));
      literal.clear();
      p.slots.push_back(slot);
      i += length;
    } else {
      literal += en[i++];
    }
  }
  p.literals.push_back(std::move(literal));
  for (const auto& l : p.literals) p.literal_chars += l.size();
  return p;
}

const std::vector<Pattern>& patterns() {
  // Built on the first call and shared by all threads afterwards. Each pattern points into
  // message_table(), so that vector must not move or change its elements.
  static const std::vector<Pattern> all = [] {
    std::vector<Pattern> out;
    for (const auto& m : message_table()) out.push_back(parse_pattern(m));
    return out;
  }();
  return all;
}

// Whether `text` has the pattern's form; `values` gets the text in each placeholder's place.
bool matches(const Pattern& p, std::string_view text, std::vector<std::string_view>& values) {
  const std::string& first = p.literals.front();
  const std::string& last = p.literals.back();
  if (p.slots.empty()) return text == first;
  // Without this, the first and last literals could both match the same characters of a short
  // text.
  if (text.size() < first.size() + last.size()) return false;
  if (text.substr(0, first.size()) != first) return false;
  if (text.substr(text.size() - last.size()) != last) return false;
  const size_t end = text.size() - last.size();
  size_t pos = first.size();
  values.clear();
  for (size_t i = 1; i + 1 < p.literals.size(); ++i) {
    // Each middle literal is taken at its leftmost place after the previous one, and the search
    // stops before the last literal, so it cannot use up that literal's characters.
    const size_t found = text.substr(0, end).find(p.literals[i], pos);
    if (found == std::string_view::npos) return false;
    values.push_back(text.substr(pos, found - pos));
    pos = found + p.literals[i].size();
  }
  if (pos > end) return false;
  values.push_back(text.substr(pos, end - pos));
  return true;
}

// The best pattern for `text` (the one that fixes the most of it), or nullptr.
const Pattern* best_match(std::string_view text, std::vector<std::string_view>& values) {
  const Pattern* best = nullptr;
  std::vector<std::string_view> candidate;
  for (const auto& p : patterns()) {
    // On a tie the earlier table entry stays. A text that matches an entry without placeholders
    // cannot be beaten, since its literals cover the whole text.
    if (best && p.literal_chars <= best->literal_chars) continue;
    // A failed match may leave `candidate` half filled, so `values` is written only on success.
    if (matches(p, text, candidate)) {
      best = &p;
      values = candidate;
    }
  }
  return best;
}

const char* text_in(const Message& m, Lang lang) {
  switch (lang) {
    case Lang::kPt: return m.pt;
    case Lang::kIt: return m.it;
    case Lang::kEn: break;
  }
  return m.en;
}

std::string translate_nested(Lang lang, std::string_view english, int depth) {
  std::vector<std::string_view> values;
  // The depth limit ends the recursion: the text itself (depth 0) and values at depths 1 and 2 are
  // looked up, and those at depth 3 are copied unchanged.
  const Pattern* p = depth < kMaxNesting ? best_match(english, values) : nullptr;
  if (!p) return std::string(english);
  const std::string_view target = text_in(*p->message, lang);
  std::string out;
  for (size_t i = 0; i < target.size();) {
    size_t length = 0;
    const int slot = placeholder_at(target, i, length);
    // Values are found by placeholder number, not position, so a translation may reorder or repeat
    // them. A number the English text lacks is copied with its braces.
    const auto where = std::find(p->slots.begin(), p->slots.end(), slot);
    if (slot && where != p->slots.end()) {
      out += translate_nested(lang, values[where - p->slots.begin()], depth + 1);
      i += length;
    } else {
      out += target[i++];
    }
  }
  return out;
}

// pt, en or it for a language range ("pt-BR", "EN"), else nothing.
std::optional<Lang> supported(std::string_view range) {
  // Only the part before the first "-" counts: "pt-BR" is read as "pt", while "por" and "*" give
  // nothing.
  const std::string_view primary = range.substr(0, range.find('-'));
  if (primary.size() != 2) return std::nullopt;
  const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(primary[0])));
  const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(primary[1])));
  if (a == 'p' && b == 't') return Lang::kPt;
  if (a == 'e' && b == 'n') return Lang::kEn;
  if (a == 'i' && b == 't') return Lang::kIt;
  return std::nullopt;
}

}  // namespace

Lang language_of(std::string_view header) {
  Lang best = Lang::kEn;
  double best_q = 0;
  for (size_t items = 0; !header.empty() && items < kMaxLanguageItems; ++items) {
    const size_t comma = header.find(',');
    const std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = item.find(';');
    const auto lang = supported(trim_blanks(item.substr(0, semi)));
    if (!lang) continue;
    // A malformed q becomes -1 and, like q=0, never exceeds the starting best_q of 0.
    const double q =
        semi == std::string_view::npos ? 1 : header_quality(item.substr(semi + 1)).value_or(-1);
    // The strict comparison keeps the first of equals: "it;q=0.8, en;q=0.9, pt;q=0.9" gives
    // English.
    if (q > best_q) {
      best = *lang;
      best_q = q;
    }
  }
  return best;
}

std::string translate(Lang lang, std::string_view english) {
  return translate_nested(lang, english, 0);
}

std::string message_key(std::string_view english) {
  std::vector<std::string_view> values;
  // Embedded values do not affect the key: texts that differ only in a field name share one.
  const Pattern* p = best_match(english, values);
  return p ? p->message->key : "";
}

}  // namespace quillet
