#include "search/search_fts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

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

// What one query's ranking needs once: each word's weight and the average story length.
struct RankBasis {
  std::vector<double> idf;
  double average_length = 1.0;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

// The basis of ranking by the first `phrases` phrases of the query (the user's words). Each
// word's weight (idf) costs a pass over its matches, so it is left at 1 for one word alone,
// where it cannot change the order.
RankBasis* rank_basis(const Fts5ExtensionApi* api, Fts5Context* fts, int phrases) {
  if (auto* basis = static_cast<RankBasis*>(api->xGetAuxdata(fts, 0))) return basis;
  auto basis = std::make_unique<RankBasis>();
  sqlite3_int64 rows = 0, tokens = 0;
  if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK)
    return nullptr;
  basis->average_length = rows > 0 && tokens > 0 ? double(tokens) / double(rows) : 1.0;
  phrases = std::clamp(phrases, 0, api->xPhraseCount(fts));
  for (int p = 0; p < phrases; ++p) {
    sqlite3_int64 hits = 0;
    if (phrases > 1 && api->xQueryPhrase(fts, p, &hits, count_row) != SQLITE_OK) return nullptr;
    const double idf = std::log(0.5 + (double(rows) - double(hits) + 0.5) / (double(hits) + 0.5));
    basis->idf.push_back(phrases > 1 ? std::max(idf, 1e-6) : 1.0);
  }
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

// story_rank(story_search, N): bm25 (k1 1.2, b 0.75) of the query's first N phrases, where a
// word counts once per column it appears in; negated, so that ascending order puts the best
// first.
void story_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                sqlite3_value** argv) {
  constexpr double k1 = 1.2, b = 0.75;
  const int phrases = argc > 0 ? sqlite3_value_int(argv[0]) : api->xPhraseCount(fts);
  const RankBasis* basis = rank_basis(api, fts, phrases);
  int length = 0;
  if (!basis || api->xColumnSize(fts, -1, &length) != SQLITE_OK) {
    sqlite3_result_error(ctx, "ranking failed", -1);
    return;
  }
  const double norm = k1 * (1 - b + b * double(length) / basis->average_length);
  double score = 0;
  for (size_t p = 0; p < basis->idf.size(); ++p) {
    const double weight = column_weight(api, fts, static_cast<int>(p));
    if (weight > 0) score += basis->idf[p] * weight * (k1 + 1) / (weight + norm);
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

IndexWords::IndexWords(Db& db) {
  fts5_api* fts = fts5_api_of(db);
  void* context = nullptr;
  if (fts->xFindTokenizer(fts, "unicode61", &context, &api_) != SQLITE_OK)
    throw DbError("the index's word splitter is missing");
  const char* args[] = {"remove_diacritics", "2"};
  if (api_.xCreate(context, args, 2, &tokenizer_) != SQLITE_OK)
    throw DbError("the index's word splitter cannot start");
}

IndexWords::~IndexWords() {
  if (tokenizer_) api_.xDelete(tokenizer_);
}

void IndexWords::run(std::string_view text, void* ctx, TokenCallback callback) {
  const int size = static_cast<int>(std::min<size_t>(text.size(), 0x7fffffff));
  api_.xTokenize(tokenizer_, ctx, FTS5_TOKENIZE_DOCUMENT, text.data(), size, callback);
}

void register_search_functions(Db& db) {
  fts5_api* fts = fts5_api_of(db);
  if (fts->xCreateFunction(fts, "story_rank", nullptr, story_rank, nullptr) != SQLITE_OK ||
      fts->xCreateFunction(fts, "story_hit_column", nullptr, story_hit_column, nullptr) !=
          SQLITE_OK)
    throw DbError("cannot register the search functions");
}

}  // namespace quillet
