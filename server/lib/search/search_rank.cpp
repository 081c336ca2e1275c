#include "search/search_rank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace quillet {
namespace {

// Ranking weight of each text column: a word in the title counts most, one in the texts least
// (but once for each part of them that holds it).
constexpr std::array<double, kSearchColumns> kWeights = {10.0, 4.0, 4.0, 3.0, 2.0, 5.0, 1.0,
                                                         1.0,  1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
// Columns in the order a snippet prefers them when they hold as many of the words.
constexpr std::array<int, kSearchColumns> kSnippetPreference = {6,  7,  8, 9, 10, 11, 12,
                                                                13, 4, 5, 0, 2,  3,  1};

double column_weight(ColumnMask mask) {
  double weight = 0;
  for (int c = 0; c < kSearchColumns; ++c)
    if (mask & (ColumnMask{1} << c)) weight += kWeights[static_cast<size_t>(c)];
  return weight;
}

}  // namespace

std::string idf_text(double idf) { return std::to_string(idf); }

double word_idf(double stories, double holding) {
  const double idf = std::log(0.5 + (stories - holding + 0.5) / (holding + 0.5));
  return std::strtod(idf_text(std::max(idf, 1e-6)).c_str(), nullptr);
}

double story_score(std::span<const double> idf, std::span<const ColumnMask> masks) {
  constexpr double k1 = 1.2;
  double score = 0;
  for (size_t p = 0; p < std::min(idf.size(), masks.size()); ++p) {
    const double weight = column_weight(masks[p]);
    if (weight > 0) score += idf[p] * weight * (k1 + 1) / (weight + k1);
  }
  return score;
}

int hit_column(std::span<const ColumnMask> masks) {
  std::array<int, kSearchColumns> words{};
  for (const ColumnMask mask : masks)
    for (int c = 0; c < kSearchColumns; ++c)
      if (mask & (ColumnMask{1} << c)) ++words[static_cast<size_t>(c)];
  int best = kSnippetPreference[0];
  for (const int column : kSnippetPreference)
    if (words[static_cast<size_t>(column)] > words[static_cast<size_t>(best)]) best = column;
  return best;
}

}  // namespace quillet
