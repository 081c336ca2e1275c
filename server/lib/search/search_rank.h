// How search ranks a story and picks the text that shows why it matched, from which text columns
// hold each of the query's words; the same for every storage engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillet {

// Text columns of the index, in order: name, teller, place, category, summary, chapter titles,
// then the eight parts of the chapters' texts.
inline constexpr int kSearchColumns = 14;

// Bit c set when text column c holds the word.
using ColumnMask = std::uint32_t;

// How rare a word is among `stories` when `holding` of them hold it (bm25's idf, at least
// 1e-6), rounded to the six decimals that travel as text to the index's ranking function.
double word_idf(double stories, double holding);
// That weight as the ranking function receives it.
std::string idf_text(double idf);

// The story's score, higher is better: bm25 over the words, each counting the weighted sum of
// the columns it appears in, without the story's length.
double story_score(std::span<const double> idf, std::span<const ColumnMask> masks);

// The text column where most of the words appear; ties go to the longer texts.
int hit_column(std::span<const ColumnMask> masks);

}  // namespace quillet
