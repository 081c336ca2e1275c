#include "search/search_fts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "search/search_rank.h"
#include "search/words_tokenizer.h"

namespace quillet {
namespace {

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

// Bit c set for each text column that phrase `p` appears in for the current row.
ColumnMask phrase_columns(const Fts5ExtensionApi* api, Fts5Context* fts, int p) {
  ColumnMask mask = 0;
  Fts5PhraseIter it;
  int column = -1;
  for (api->xPhraseFirstColumn(fts, p, &it, &column); column >= 0;
       api->xPhraseNextColumn(fts, &it, &column))
    if (column < kSearchColumns) mask |= ColumnMask{1} << column;
  return mask;
}

// The column sets of the row's first `count` phrases.
std::vector<ColumnMask> phrase_masks(const Fts5ExtensionApi* api, Fts5Context* fts, size_t count) {
  std::vector<ColumnMask> masks(std::min(count, static_cast<size_t>(api->xPhraseCount(fts))));
  for (size_t p = 0; p < masks.size(); ++p) masks[p] = phrase_columns(api, fts, static_cast<int>(p));
  return masks;
}

// story_rank(story_search, 'IDF1 IDF2 ...'): story_score of the query's first phrases, one for
// each idf given, negated so that ascending order puts the best first.
void story_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                sqlite3_value** argv) {
  const RankBasis* basis = rank_basis(api, fts, argc > 0 ? argv[0] : nullptr);
  if (!basis) {
    sqlite3_result_error(ctx, "ranking failed", -1);
    return;
  }
  sqlite3_result_double(ctx, -story_score(basis->idf, phrase_masks(api, fts, basis->idf.size())));
}

// story_hit_column(story_search): the text column that best shows why the row matched.
void story_hit_column(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                      sqlite3_value**) {
  sqlite3_result_int(ctx, hit_column(phrase_masks(api, fts, kSearchColumns + 64)));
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
