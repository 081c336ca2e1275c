#include "search/search_store.h"

#include "search/search_text.h"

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

namespace {

// Weights of the columns in the ranking: a word in the title counts most, one in the texts least.
constexpr const char* kRank = "bm25(story_search, 10.0, 4.0, 4.0, 3.0, 2.0, 5.0, 1.0)";

std::int64_t search_row_of(Db& db, const std::string& id) {
  Stmt(db, "INSERT INTO search_rows (story_id) VALUES (?) ON CONFLICT (story_id) DO NOTHING")
      .bind(1, id)
      .run();
  Stmt st(db, "SELECT rowid FROM search_rows WHERE story_id = ?");
  st.bind(1, id);
  if (!st.step()) throw DbError("search row missing for story " + id);
  return st.int64(0);
}

SearchHit read_hit(const Stmt& st) {
  return SearchHit{st.text(0), st.text(1), st.text(2), st.text(3),          st.text(4), st.text(5),
                   st.text(6), st.text(7), st.nullable_text(8), st.text(9), st.text(10)};
}

// The rows of the best `limit` matches, best first.
std::vector<std::int64_t> ranked_rows(Db& db, const std::string& query, bool drafts_too,
                                      int limit) {
  Stmt st(db, std::string("SELECT story_search.rowid FROM story_search "
                          "JOIN search_rows r ON r.rowid = story_search.rowid "
                          "JOIN stories s ON s.id = r.story_id "
                          "WHERE story_search MATCH ?1 AND (?2 OR s.status = 'published') "
                          "ORDER BY ") +
                  kRank + " LIMIT ?3");
  st.bind(1, query).bind(2, drafts_too).bind(3, limit);
  std::vector<std::int64_t> rows;
  while (st.step()) rows.push_back(st.int64(0));
  return rows;
}

}  // namespace

void index_story(Db& db, const std::string& id, const nlohmann::json& doc) {
  const std::int64_t row = search_row_of(db, id);
  const SearchText text = search_text_of(doc);
  Stmt(db, "DELETE FROM story_search WHERE rowid = ?").bind(1, row).run();
  Stmt(db,
       "INSERT INTO story_search (rowid, story_name, user_name, place, category, summary, "
       "chapter_titles, transcripts) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, row)
      .bind(2, text.story_name)
      .bind(3, text.user_name)
      .bind(4, text.place)
      .bind(5, text.category)
      .bind(6, text.summary)
      .bind(7, text.chapter_titles)
      .bind(8, text.transcripts)
      .run();
}

void unindex_story(Db& db, const std::string& id) {
  Stmt(db, "DELETE FROM search_rows WHERE story_id = ?").bind(1, id).run();
}

void index_all_stories(Db& db) {
  Stmt st(db, "SELECT id, doc FROM stories");
  while (st.step()) {
    nlohmann::json doc = nlohmann::json::parse(st.text(1), nullptr, false);
    index_story(db, st.text(0), doc.is_discarded() ? nlohmann::json::object() : doc);
  }
}

std::vector<SearchHit> search_stories(Db& db, const std::string& query, bool drafts_too,
                                      int limit) {
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  Stmt st(db,
          "SELECT s.id, s.status, s.story_name, s.owner_name, s.user_name, s.place, s.category, "
          "s.start_date, s.published_at, s.updated_at, "
          "snippet(story_search, -1, char(1), char(2), '…', 16) FROM story_search "
          "JOIN search_rows r ON r.rowid = story_search.rowid "
          "JOIN stories s ON s.id = r.story_id "
          "WHERE story_search MATCH ?1 AND story_search.rowid = ?2");
  // Snippets are made for the few best rows only: making one reads the whole story.
  for (const std::int64_t row : ranked_rows(db, query, drafts_too, limit)) {
    st.reset();
    st.bind(1, query).bind(2, row);
    if (st.step()) hits.push_back(read_hit(st));
  }
  return hits;
}

}  // namespace quillet
