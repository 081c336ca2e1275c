#include "search/search_fts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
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

// The column sets of each phrase (at most kMaxPhrases) of one row.
constexpr size_t kMaxPhrases = 64;
struct RowColumns {
  const Fts5Context* fts = nullptr;
  sqlite3_int64 row = -1;
  std::array<ColumnMask, kMaxPhrases> masks{};
  size_t count = 0;

  std::span<const ColumnMask> first(size_t n) const { return {masks.data(), std::min(n, count)}; }
};

// The columns of the row that story_rank ranked last on this thread: story_hit_column, called
// after it on the same row in the search query, reads them instead of walking the phrases again.
thread_local RowColumns last_ranked;

const RowColumns& row_columns(const Fts5ExtensionApi* api, Fts5Context* fts) {
  const sqlite3_int64 row = api->xRowid(fts);
  if (last_ranked.fts == fts && last_ranked.row == row) return last_ranked;
  last_ranked.fts = fts;
  last_ranked.row = row;
  last_ranked.count = std::min(kMaxPhrases, static_cast<size_t>(std::max(0, api->xPhraseCount(fts))));
  for (size_t p = 0; p < last_ranked.count; ++p)
    last_ranked.masks[p] = phrase_columns(api, fts, static_cast<int>(p));
  return last_ranked;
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
  last_ranked.fts = nullptr;  // always read afresh: another query may have left its row here
  sqlite3_result_double(ctx, -story_score(basis->idf, row_columns(api, fts).first(basis->idf.size())));
}

// story_hit_column(story_search): the text column that best shows why the row matched.
void story_hit_column(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                      sqlite3_value**) {
  sqlite3_result_int(ctx, hit_column(row_columns(api, fts).first(kMaxPhrases)));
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
