/*
 * Turns a Range header into one answer: the whole entity, one span of it, or unsatisfiable.
 * decide_range checks the unit, has read_range turn each list item into a Span, then sorts and
 * merges the spans. A malformed item ends the work at once with a default RangeDecision, which
 * means the whole entity.
 */
#include "transport/ranges.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillet {
namespace {

struct Span {
  std::uint64_t first, last;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Eighteen digits fit in 64 bits, so the sum below cannot overflow; longer numbers count as
  // malformed.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

enum class Fit { kMalformed, kOutside, kInside };

// Reads one range ("a-b", "a-" or "-n") against `length`; fills `span` when it names a byte.
Fit read_range(std::string_view text, std::uint64_t length, Span& span) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return Fit::kMalformed;
  const std::string_view a = trim(text.substr(0, dash)), b = trim(text.substr(dash + 1));
  if (a.empty()) {
    const auto n = number(b);
    if (!n) return Fit::kMalformed;
    if (*n == 0 || length == 0) return Fit::kOutside;
    // For 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to 0 to 999.
    span = {length - std::min(*n, length), length - 1};
    return Fit::kInside;
  }
  const auto first = number(a);
  const auto last = b.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(b);
  if (!first || !last || *last < *first) return Fit::kMalformed;
  // This also catches a length of 0, before length - 1 below would wrap around.
  if (*first >= length) return Fit::kOutside;
  span = {*first, std::min(*last, length - 1)};
  return Fit::kInside;
}

}  // namespace

RangeDecision decide_range(std::string_view header, std::uint64_t length) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return {};
  for (size_t i = 0; i < kUnit.size(); ++i)
    if ((header[i] | 0x20) != kUnit[i] && header[i] != kUnit[i]) return {};
  header.remove_prefix(kUnit.size());

  std::vector<Span> spans;
  int ranges = 0;
  while (true) {
    const auto comma = header.find(',');
    const std::string_view text = trim(header.substr(0, comma));
    if (!text.empty()) {
      if (++ranges > kMaxRanges) return {};
      Span span{};
      const Fit fit = read_range(text, length, span);
      if (fit == Fit::kMalformed) return {};
      if (fit == Fit::kInside) spans.push_back(span);
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges == 0) return {};
  // Ranges outside the entity were left out above: with 500 bytes, "0-9,900-999" still gives 0 to
  // 9. The answer is unsatisfiable only when no range lands inside.
  if (spans.empty()) return {RangeDecision::kUnsatisfiable};

  std::sort(spans.begin(), spans.end(), [](Span x, Span y) { return x.first < y.first; });
  Span merged = spans.front();
  for (const Span& s : spans) {
    // "0-99,100-199" touches and merges into 0 to 199, while "0-99,101-199" leaves a gap. Sorting
    // by first byte makes one pass enough.
    if (s.first > merged.last + 1) return {};  // disjoint pieces: the whole entity instead
    merged.last = std::max(merged.last, s.last);
  }
  return {RangeDecision::kPartial, merged.first, merged.last};
}

}  // namespace quillet
