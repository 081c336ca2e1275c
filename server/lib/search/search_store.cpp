#include "search/search_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "search/search_fts.h"
#include "search/search_pg.h"
#include "search/search_rank.h"
#include "search/search_snippet.h"
#include "search/search_text.h"
#include "search/words.h"

namespace quillet {

const char* const kSearchSchemaSql = R"sql(
CREATE TABLE search_rows (
  rowid INTEGER PRIMARY KEY,
  story_id TEXT NOT NULL UNIQUE REFERENCES stories(id) ON DELETE CASCADE
);
CREATE VIRTUAL TABLE story_search USING fts5(
  story_name, user_name, place, category, summary, chapter_titles, transcripts,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER search_rows_gone AFTER DELETE ON search_rows BEGIN
  DELETE FROM story_search WHERE rowid = old.rowid;
END;
)sql";

// Only the columns each word appears in are kept (a common word's positions in 10,000 long
// stories are millions of entries to read); the chapters' texts are kept in parts (see
// transcript_parts); prefixes of 3 and 4 letters are indexed whole.
const char* const kSearchByColumnSql = R"sql(
DROP TRIGGER search_rows_gone;
DROP TABLE story_search;
CREATE VIRTUAL TABLE story_search USING fts5(
  story_name, user_name, place, category, summary, chapter_titles,
  text1, text2, text3, text4, text5, text6, text7, text8, visibility,
  tokenize = 'unicode61 remove_diacritics 2', detail = column, prefix = '3 4'
);
CREATE TRIGGER search_rows_gone AFTER DELETE ON search_rows BEGIN
  DELETE FROM story_search WHERE rowid = old.rowid;
END;
)sql";

// The same, with prefixes of 5 and 6 letters indexed whole too: merging every word that begins
// so, in all stories, at each search cost more than the rest of a search at 10,000 stories.
const char* const kSearchLongerPrefixesSql = R"sql(
DROP TRIGGER search_rows_gone;
DROP TABLE story_search;
CREATE VIRTUAL TABLE story_search USING fts5(
  story_name, user_name, place, category, summary, chapter_titles,
  text1, text2, text3, text4, text5, text6, text7, text8, visibility,
  tokenize = 'unicode61 remove_diacritics 2', detail = column, prefix = '3 4 5 6'
);
CREATE TRIGGER search_rows_gone AFTER DELETE ON search_rows BEGIN
  DELETE FROM story_search WHERE rowid = old.rowid;
END;
)sql";

// The same, split into words by our own splitter (registered as `story_words` on every
// connection), which other storage engines use too.
const char* const kSearchOwnWordsSql = R"sql(
DROP TRIGGER search_rows_gone;
DROP TABLE story_search;
CREATE VIRTUAL TABLE story_search USING fts5(
  story_name, user_name, place, category, summary, chapter_titles,
  text1, text2, text3, text4, text5, text6, text7, text8, visibility,
  tokenize = 'story_words', detail = column, prefix = '3 4 5 6'
);
CREATE TRIGGER search_rows_gone AFTER DELETE ON search_rows BEGIN
  DELETE FROM story_search WHERE rowid = old.rowid;
END;
)sql";

namespace {

// The columns that the user's words are looked for in (never `visibility`).
constexpr const char* kTextColumns =
    "{story_name user_name place category summary chapter_titles "
    "text1 text2 text3 text4 text5 text6 text7 text8}";

// The best `?2` matches of `?1`, best first (the earlier indexed first among equals), ranked by the idf `?3` of the user's words, each with
// the column that shows why it matched.
constexpr const char* kSearchSql = R"sql(
SELECT s.id, s.status, s.story_name, s.owner_name, s.user_name, s.place, s.category,
  s.start_date, s.published_at, s.updated_at, top.row, top.hit
FROM (SELECT rowid AS row, story_rank(story_search, ?3) AS score,
        story_hit_column(story_search) AS hit
      FROM story_search WHERE story_search MATCH ?1 ORDER BY score, row LIMIT ?2) AS top
CROSS JOIN search_rows AS r ON r.rowid = top.row
CROSS JOIN stories AS s ON s.id = r.story_id
ORDER BY top.score, top.row
)sql";

std::int64_t search_row_of(Db& db, const std::string& id) {
  Stmt(db, "INSERT INTO search_rows (story_id) VALUES (?) ON CONFLICT (story_id) DO NOTHING")
      .bind(1, id)
      .run();
  Stmt st(db, "SELECT rowid FROM search_rows WHERE story_id = ?");
  st.bind(1, id);
  if (!st.step()) throw DbError("search row missing for story " + id);
  return st.int64(0);
}

std::string visibility_of(const nlohmann::json& doc) {
  return is_published_story(doc) ? "published" : "draft";
}

std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (const char ch : word) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// The index query: every word quoted, looked for in the text columns only.
std::string match_of(const SearchTerms& terms, bool drafts_too) {
  std::string words;
  for (const std::string& word : terms.words) words += (words.empty() ? "" : " ") + quoted(word);
  if (terms.last_is_prefix) words += '*';
  std::string match = std::string(kTextColumns) + " : (" + words + ")";
  if (!drafts_too) match += " AND visibility : \"published\"";
  return match;
}

// How rare each word is among the stories (bm25's idf), as "1.7 0.2"; all 1 for a single word,
// whose weight cannot change the order.
std::string word_weights(Db& db, const SearchTerms& terms) {
  if (terms.words.size() == 1) return "1";
  Stmt total(db, "SELECT count(*) FROM search_rows");
  const double rows = total.step() ? static_cast<double>(total.int64(0)) : 0;
  Stmt count(db, "SELECT count(*) FROM story_search WHERE story_search MATCH ?");
  std::string weights;
  for (size_t i = 0; i < terms.words.size(); ++i) {
    const bool prefix = terms.last_is_prefix && i + 1 == terms.words.size();
    count.reset();
    count.bind(1, std::string(kTextColumns) + " : " + quoted(terms.words[i]) + (prefix ? "*" : ""));
    const double hits = count.step() ? static_cast<double>(count.int64(0)) : 0;
    weights += (weights.empty() ? "" : " ") + idf_text(word_idf(rows, hits));
  }
  return weights;
}

// Readers of the index's own copy of the texts (c0, c1... in column order), one per column,
// moved from row to row (opening one costs far more than moving it).
class TextReaders {
 public:
  explicit TextReaders(Db& db) : db_(db) {}
  ~TextReaders() {
    for (sqlite3_blob* blob : blobs_)
      if (blob) sqlite3_blob_close(blob);
  }
  TextReaders(const TextReaders&) = delete;
  TextReaders& operator=(const TextReaders&) = delete;

  // The reader of `column` at `row`, or nullptr when the row has no such text.
  sqlite3_blob* at(std::int64_t row, std::int64_t column) {
    if (column < 0 || column >= kSearchColumns) return nullptr;
    sqlite3_blob*& blob = blobs_[static_cast<size_t>(column)];
    if (blob && sqlite3_blob_reopen(blob, row) == SQLITE_OK) return blob;
    if (blob) sqlite3_blob_close(blob);  // a failed move leaves it unusable
    blob = nullptr;
    const std::string name = "c" + std::to_string(column);
    if (sqlite3_blob_open(db_.handle(), "main", "story_search_content", name.c_str(), row, 0, &blob) ==
        SQLITE_OK)
      return blob;
    if (blob) sqlite3_blob_close(blob);
    blob = nullptr;
    return nullptr;
  }

 private:
  Db& db_;
  std::array<sqlite3_blob*, kSearchColumns> blobs_{};
};

// The snippet of text column `column` of index row `row`, read a few kilobytes at a time, as far
// as the passage needs.
std::string column_snippet(TextReaders& readers, std::int64_t row, std::int64_t column,
                           const SearchTerms& terms) {
  constexpr int kFirstRead = 4096;
  sqlite3_blob* blob = readers.at(row, column);
  if (!blob) return "";
  const int size = sqlite3_blob_bytes(blob);
  std::string text;
  for (int want = std::min(size, kFirstRead);; want = std::min(size, want * 2)) {
    const int had = static_cast<int>(text.size());
    text.resize(static_cast<size_t>(want));
    if (sqlite3_blob_read(blob, text.data() + had, want - had, had) != SQLITE_OK) return "";
    if (auto snippet = snippet_of(text, terms, want == size)) return *snippet;
  }
}

SearchHit read_hit(const Stmt& st) {
  return SearchHit{st.text(0), st.text(1), st.text(2), st.text(3),          st.text(4), st.text(5),
                   st.text(6), st.text(7), st.nullable_text(8), st.text(9), ""};
}

}  // namespace

// Each engine has its own index: these dispatch to PostgreSQL's (search/search_pg.h) there.
void index_story(Db& db, const std::string& id, const nlohmann::json& doc) {
  if (db.engine() == Engine::postgres) return search_pg::index_story(db.pg(), id, doc);
  const std::int64_t row = search_row_of(db, id);
  const SearchText text = search_text_of(doc);
  Stmt(db, "DELETE FROM story_search WHERE rowid = ?").bind(1, row).run();
  Stmt insert(db,
              "INSERT INTO story_search (rowid, story_name, user_name, place, category, summary, "
              "chapter_titles, text1, text2, text3, text4, text5, text6, text7, text8, visibility) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, row)
      .bind(2, text.story_name)
      .bind(3, text.user_name)
      .bind(4, text.place)
      .bind(5, text.category)
      .bind(6, text.summary)
      .bind(7, text.chapter_titles);
  int at = 8;
  for (const std::string_view part : transcript_parts(text.transcripts)) insert.bind(at++, part);
  insert.bind(at, visibility_of(doc)).run();
}

void unindex_story(Db& db, const std::string& id) {
  if (db.engine() == Engine::postgres) return search_pg::unindex_story(db.pg(), id);
  Stmt(db, "DELETE FROM search_rows WHERE story_id = ?").bind(1, id).run();
}

void index_all_stories(Db& db) {
  Stmt st(db, "SELECT id, doc FROM stories");
  while (st.step()) {
    nlohmann::json doc = nlohmann::json::parse(st.text(1), nullptr, false);
    index_story(db, st.text(0), doc.is_discarded() ? nlohmann::json::object() : doc);
  }
}

std::vector<SearchHit> search_stories(Db& db, std::string_view typed, bool drafts_too, int limit) {
  if (db.engine() == Engine::postgres)
    return search_pg::search_stories(db.pg(), typed, drafts_too, limit);
  std::vector<SearchHit> hits;
  const SearchTerms terms = search_terms_of(typed);
  if (terms.words.empty()) return hits;
  Stmt st(db, kSearchSql);
  st.bind(1, match_of(terms, drafts_too)).bind(2, limit).bind(3, word_weights(db, terms));
  TextReaders readers(db);
  while (st.step()) {
    hits.push_back(read_hit(st));
    // Snippets are made for the stories answered only, reading each text up to the passage.
    hits.back().snippet = continued_snippet(
        static_cast<int>(st.int64(11)), column_snippet(readers, st.int64(10), st.int64(11), terms));
  }
  return hits;
}

}  // namespace quillet
