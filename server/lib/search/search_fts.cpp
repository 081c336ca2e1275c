#include "search/search_fts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "search/words_tokenizer.h"

namespace quillet {
namespace {

// Text columns of story_search, in order: name, teller, place, category, summary, chapter
// titles, then the eight parts of the chapters' texts; the column after them only tells
// whether the story is published.
constexpr int kTextColumns = 14;
// Ranking weight of each text column: a word in the title counts most, one in the texts least
// (but once for each part of them that holds it).
constexpr std::array<double, kTextColumns> kWeights = {10.0, 4.0, 4.0, 3.0, 2.0, 5.0, 1.0,
                                                       1.0,  1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
// Columns in the order a snippet prefers them when they hold as many of the words.
constexpr std::array<int, kTextColumns> kSnippetPreference = {6,  7,  8, 9, 10, 11, 12,
                                                              13, 4, 5, 0, 2,  3,  1};

fts5_api* fts5_api_of(Db& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  if (!api || api->iVersion < 2) throw DbError("the full-text index engine is missing");
  return api;
}

// What one query's ranking needs once: each word's weight.
struct RankBasis {
  std::vector<double> idf;
};

// The weights of the query's words, read once per query from story_rank's second argument:
// their idf as text, "1.7 0.2" (the search counts each word's stories beforehand, which costs far
// less than a pass over each word's matches from here).
RankBasis* rank_basis(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* weights) {
  if (auto* basis = static_cast<RankBasis*>(api->xGetAuxdata(fts, 0))) return basis;
  auto basis = std::make_unique<RankBasis>();
  const auto* text = weights ? sqlite3_value_text(weights) : nullptr;
  std::istringstream in(text ? reinterpret_cast<const char*>(text) : "");
  for (double idf = 0; in >> idf && basis->idf.size() < 64;) basis->idf.push_back(idf);
  RankBasis* kept = basis.release();
  if (api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<RankBasis*>(p); }) != SQLITE_OK)
    return nullptr;
  return kept;
}

// The weighted sum of the text columns that phrase `p` appears in for the current row.
double column_weight(const Fts5ExtensionApi* api, Fts5Context* fts, int p) {
  double weight = 0;
  Fts5PhraseIter it;
  int column = -1;
  for (api->xPhraseFirstColumn(fts, p, &it, &column); column >= 0;
       api->xPhraseNextColumn(fts, &it, &column))
    if (column < kTextColumns) weight += kWeights[static_cast<size_t>(column)];
  return weight;
}

// story_rank(story_search, 'IDF1 IDF2 ...'): bm25 of the query's first phrases, one for each idf
// given, where a word counts once per
// column it appears in (so up to eight times in a long story's texts) and the story's length is
// not weighed (b = 0: reading each story's length would double the cost of ranking); negated,
// so that ascending order puts the best first.
void story_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                sqlite3_value** argv) {
  constexpr double k1 = 1.2;
  const RankBasis* basis = rank_basis(api, fts, argc > 0 ? argv[0] : nullptr);
  if (!basis) {
    sqlite3_result_error(ctx, "ranking failed", -1);
    return;
  }
  double score = 0;
  const auto phrases = std::min<size_t>(basis->idf.size(), static_cast<size_t>(api->xPhraseCount(fts)));
  for (size_t p = 0; p < phrases; ++p) {
    const double weight = column_weight(api, fts, static_cast<int>(p));
    if (weight > 0) score += basis->idf[p] * weight * (k1 + 1) / (weight + k1);
  }
  sqlite3_result_double(ctx, -score);
}

// The text column where most of the query's words appear; ties go to the longer texts.
void story_hit_column(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                      sqlite3_value**) {
  std::array<int, kTextColumns> words{};
  for (int p = 0; p < api->xPhraseCount(fts); ++p) {
    Fts5PhraseIter it;
    int column = -1;
    for (api->xPhraseFirstColumn(fts, p, &it, &column); column >= 0;
         api->xPhraseNextColumn(fts, &it, &column))
      if (column < kTextColumns) ++words[static_cast<size_t>(column)];
  }
  int best = kSnippetPreference[0];
  for (const int column : kSnippetPreference)
    if (words[static_cast<size_t>(column)] > words[static_cast<size_t>(best)]) best = column;
  sqlite3_result_int(ctx, best);
}

}  // namespace

void register_search_functions(Db& db) {
  if (register_words_tokenizer(db.handle()) != SQLITE_OK)
    throw DbError("cannot register the index's word splitter");
  fts5_api* fts = fts5_api_of(db);
  if (fts->xCreateFunction(fts, "story_rank", nullptr, story_rank, nullptr) != SQLITE_OK ||
      fts->xCreateFunction(fts, "story_hit_column", nullptr, story_hit_column, nullptr) !=
          SQLITE_OK)
    throw DbError("cannot register the search functions");
}

}  // namespace quillet
