// Byte ranges, decided in one place for every answer that offers them ("Accept-Ranges: bytes").
#pragma once

#include <cstdint>
#include <string_view>

namespace quillet {

// Most ranges a Range header may list before it is ignored.
inline constexpr int kMaxRanges = 8;

struct RangeDecision {
  enum Kind { kWhole, kPartial, kUnsatisfiable } kind = kWhole;
  std::uint64_t first = 0;  // first and last byte (inclusive) of a partial answer
  std::uint64_t last = 0;
};

// How to answer a Range header on an entity of `length` bytes: whole when the header is absent,
// malformed, of another unit, lists more than kMaxRanges ranges or asks for several disjoint
// pieces (never a multipart answer: no piece is ever sent twice); partial for one piece (ranges
// that overlap or touch are merged, ends past the entity are clamped); unsatisfiable when no range
// names a byte of the entity.
RangeDecision decide_range(std::string_view header, std::uint64_t length);

}  // namespace quillet
