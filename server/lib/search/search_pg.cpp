#include "search/search_pg.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "search/search_rank.h"
#include "search/search_snippet.h"
#include "search/search_text.h"
#include "search/words.h"
#include "support/support.h"

namespace quillet::search_pg {
namespace {

using json = nlohmann::json;

// Prefixes of these many characters are indexed as words of their own, ending in '*' (which
// no word holds); longer ones are looked up as a range of words.
constexpr size_t kShortestPrefix = 3;
constexpr size_t kLongestPrefix = 6;
// Longer words are kept as their first bytes and "…", which no query word equals, so that a
// prefix still finds them (a query word is at most 64 bytes before folding).
constexpr size_t kMaxWordBytes = 256;

size_t character_start(std::string_view text, size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return std::min(at, text.size());
}

// `values` as a PostgreSQL array literal of texts.
std::string array_of(const std::vector<std::string>& values) {
  std::string out = "{";
  for (const std::string& value : values) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (const char ch : value) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

template <class Number>
std::string array_of_numbers(const std::vector<Number>& values) {
  std::string out = "{";
  for (const Number value : values) out += (out.size() > 1 ? "," : "") + std::to_string(value);
  return out + "}";
}

// Each word of the story's text columns (and each short prefix of them) with the columns holding it.
std::map<std::string, ColumnMask> words_of(const std::array<std::string_view, kSearchColumns>& texts) {
  std::map<std::string, ColumnMask> words;
  for (int c = 0; c < kSearchColumns; ++c) {
    const ColumnMask bit = ColumnMask{1} << c;
    for_each_word(texts[static_cast<size_t>(c)], [&](std::string_view word, size_t, size_t) {
      if (word.size() > kMaxWordBytes)
        words[std::string(word.substr(0, character_start(word, kMaxWordBytes))) + "…"] |= bit;
      else
        words[std::string(word)] |= bit;
      size_t characters = 0;
      for (size_t i = 0; i <= word.size() && characters <= kLongestPrefix; ++i) {
        if (i < word.size() && (static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) continue;
        if (characters >= kShortestPrefix) words[std::string(word.substr(0, i)) + "*"] |= bit;
        ++characters;
      }
      return true;
    });
  }
  return words;
}

std::int64_t search_row_of(pg::Connection& conn, const std::string& id) {
  return conn
      .prepared("INSERT INTO search_rows (story_id) VALUES ($1) ON CONFLICT (story_id) DO UPDATE "
                "SET story_id = excluded.story_id RETURNING story_row",
                {id})
      .int64(0, 0);
}

// One posting: a story's index row, the columns holding the word there, and whether it is published.
struct Posting {
  std::int64_t row;
  ColumnMask columns;
  bool published;
};

// `prefix` (a folded word, valid UTF-8) with its last character replaced by the next one: in
// byte order, the words it begins are those from `prefix` up to this.
std::string after_prefix(const std::string& prefix) {
  const size_t last = character_start(prefix, prefix.size() - 1);
  const auto* p = reinterpret_cast<const unsigned char*>(prefix.data() + last);
  const size_t n = prefix.size() - last;
  char32_t ch = n == 1   ? p[0]
                : n == 2 ? ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu)
                : n == 3 ? ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)
                         : ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                               (p[3] & 0x3Fu);
  ++ch;
  if (ch == 0xD800) ch = 0xE000;
  std::string out = prefix.substr(0, last);
  append_utf8(out, ch);
  return out;
}

size_t characters_of(std::string_view word) {
  return static_cast<size_t>(std::count_if(word.begin(), word.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

std::vector<Posting> postings_in(const pg::Result& rows, int first_column) {
  std::vector<Posting> postings;
  postings.reserve(static_cast<size_t>(rows.rows()));
  for (int r = 0; r < rows.rows(); ++r)
    postings.push_back({rows.int64(r, first_column), static_cast<ColumnMask>(rows.int64(r, first_column + 1)),
                        rows.text(r, first_column + 2) == "t"});
  return postings;
}

// The stories holding the words that begin with `prefix` (more letters than the indexed
// prefixes), in index row order.
std::vector<Posting> prefix_postings(pg::Connection& conn, const std::string& prefix) {
  return postings_in(conn.prepared("SELECT story_row, bit_or(columns), bool_or(published) "
                                   "FROM search_words WHERE word >= $1 AND word < $2 "
                                   "GROUP BY story_row ORDER BY story_row",
                                   {prefix, after_prefix(prefix)}),
                     0);
}

// For each term, the stories holding it (a prefix: a word it begins), in index row order; the
// terms looked up as index words all at once. `stories` becomes the number of stories indexed
// when there are several terms (their weights need it).
std::vector<std::vector<Posting>> postings_of(pg::Connection& conn, const SearchTerms& terms,
                                             std::int64_t& stories) {
  // A last word longer than the indexed prefixes is looked up as a range of words, afterwards.
  const bool long_prefix = terms.last_is_prefix && characters_of(terms.words.back()) > kLongestPrefix;
  std::vector<std::string> keys;
  for (size_t i = 0; i < terms.words.size(); ++i) {
    const bool prefix = terms.last_is_prefix && i + 1 == terms.words.size();
    keys.push_back(prefix && long_prefix ? "" : terms.words[i] + (prefix ? "*" : ""));
  }
  // One round trip: the postings, and for several words the number of stories first (as term 0).
  const pg::Result rows = conn.prepared(
      "SELECT 0, count(*), 0, false FROM search_rows WHERE $2 UNION ALL "
      "SELECT q.i, w.story_row, w.columns, w.published "
      "FROM unnest($1::text[]) WITH ORDINALITY AS q(word, i) "
      "JOIN search_words w ON w.word = q.word",
      {array_of(keys), keys.size() > 1});
  std::vector<std::vector<Posting>> lists(keys.size());
  stories = 0;
  for (int r = 0; r < rows.rows(); ++r)
    if (rows.int64(r, 0) == 0)
      stories = rows.int64(r, 1);
    else
      lists[static_cast<size_t>(rows.int64(r, 0) - 1)].push_back(
          {rows.int64(r, 1), static_cast<ColumnMask>(rows.int64(r, 2)), rows.text(r, 3) == "t"});
  for (auto& list : lists)
    std::sort(list.begin(), list.end(), [](const Posting& a, const Posting& b) { return a.row < b.row; });
  if (long_prefix) lists.back() = prefix_postings(conn, terms.words.back());
  return lists;
}

// A story that holds every word: its row, the columns of each word, its score and hit column.
struct Candidate {
  std::int64_t row;
  std::vector<ColumnMask> masks;
  bool published;
  double score = 0;
};

// The stories in every list of `lists`, with each list's columns.
std::vector<Candidate> stories_in_all(const std::vector<std::vector<Posting>>& lists) {
  std::vector<Candidate> found;
  std::vector<size_t> at(lists.size(), 0);
  for (const Posting& first : lists[0]) {
    Candidate c{first.row, {first.columns}, first.published};
    bool everywhere = true;
    for (size_t l = 1; l < lists.size() && everywhere; ++l) {
      const auto& list = lists[l];
      auto it = std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(at[l]), list.end(), first.row,
                                 [](const Posting& p, std::int64_t row) { return p.row < row; });
      at[l] = static_cast<size_t>(it - list.begin());
      everywhere = it != list.end() && it->row == first.row;
      if (everywhere) c.masks.push_back(it->columns);
    }
    if (everywhere) found.push_back(std::move(c));
  }
  return found;
}

std::vector<double> idf_of(std::int64_t stories, const std::vector<std::vector<Posting>>& lists) {
  if (lists.size() == 1) return {1.0};
  std::vector<double> idf;
  for (const auto& list : lists)
    idf.push_back(word_idf(static_cast<double>(stories), static_cast<double>(list.size())));
  return idf;
}

SearchHit hit_of(const pg::Result& rows, int r) {
  return SearchHit{rows.text(r, 1), rows.text(r, 2), rows.text(r, 3), rows.text(r, 4),
                   rows.text(r, 5), rows.text(r, 6), rows.text(r, 7), rows.text(r, 8),
                   rows.nullable_text(r, 9), rows.text(r, 10), ""};
}

// The answers for the best candidates, in their order, with their snippets.
std::vector<SearchHit> hits_of(pg::Connection& conn, const std::vector<Candidate>& best,
                               const SearchTerms& terms) {
  std::vector<std::int64_t> rows;
  std::vector<int> columns;
  for (const Candidate& c : best) {
    rows.push_back(c.row);
    columns.push_back(hit_column(c.masks));
  }
  const pg::Result stories = conn.prepared(
      "SELECT h.story_row, s.id, s.status, s.story_name, s.owner_name, s.user_name, s.place, "
      "s.category, s.start_date, s.published_at, s.updated_at, t.body "
      "FROM unnest($1::bigint[], $2::int[]) AS h(story_row, col) "
      "JOIN search_rows r ON r.story_row = h.story_row JOIN stories s ON s.id = r.story_id "
      "LEFT JOIN search_texts t ON t.story_row = h.story_row AND t.col = h.col",
      {array_of_numbers(rows), array_of_numbers(columns)});
  std::unordered_map<std::int64_t, int> story_at;
  for (int r = 0; r < stories.rows(); ++r) story_at[stories.int64(r, 0)] = r;
  std::vector<SearchHit> hits;
  for (size_t i = 0; i < best.size(); ++i) {
    const auto story = story_at.find(rows[i]);
    if (story == story_at.end()) continue;  // deleted meanwhile
    SearchHit hit = hit_of(stories, story->second);
    hit.snippet =
        continued_snippet(columns[i], snippet_of(stories.text(story->second, 11), terms).value_or(""));
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

void index_story(pg::Connection& conn, const std::string& id, const json& doc) {
  const SearchText text = search_text_of(doc);
  std::array<std::string_view, kSearchColumns> texts = {
      text.story_name, text.user_name, text.place, text.category, text.summary, text.chapter_titles};
  const auto parts = transcript_parts(text.transcripts);
  std::copy(parts.begin(), parts.end(), texts.begin() + 6);
  index_texts(conn, id, texts, is_published_story(doc));
}

void index_texts(pg::Connection& conn, const std::string& id,
                 const std::array<std::string_view, kSearchColumns>& texts, bool published) {
  const std::int64_t row = search_row_of(conn, id);
  std::vector<std::string> words;
  std::vector<ColumnMask> masks;
  for (auto& [word, mask] : words_of(texts)) {
    words.push_back(word);
    masks.push_back(mask);
  }
  std::vector<std::string> bodies;
  std::vector<int> columns;
  for (int c = 0; c < kSearchColumns; ++c) {
    if (texts[static_cast<size_t>(c)].empty()) continue;
    bodies.emplace_back(texts[static_cast<size_t>(c)]);
    columns.push_back(c);
  }
  const std::string row_text = std::to_string(row);
  conn.prepared("DELETE FROM search_words WHERE story_row = $1", {row_text});
  conn.prepared("DELETE FROM search_texts WHERE story_row = $1", {row_text});
  conn.prepared(
      "INSERT INTO search_words (word, story_row, columns, published) "
      "SELECT w, $1, c, $4 FROM unnest($2::text[], $3::int[]) AS t(w, c)",
      {row_text, array_of(words), array_of_numbers(masks), published});
  conn.prepared(
      "INSERT INTO search_texts (story_row, col, body) "
      "SELECT $1, c, b FROM unnest($2::int[], $3::text[]) AS t(c, b)",
      {row_text, array_of_numbers(columns), array_of(bodies)});
}

void unindex_story(pg::Connection& conn, const std::string& id) {
  conn.prepared("DELETE FROM search_rows WHERE story_id = $1", {id});
}

void index_all_stories(pg::Connection& conn) {
  const pg::Result stories = conn.query("SELECT id, doc FROM stories ORDER BY created_at, id");
  for (int r = 0; r < stories.rows(); ++r) {
    json doc = json::parse(stories.text(r, 1), nullptr, false);
    index_story(conn, stories.text(r, 0), doc.is_discarded() ? json::object() : doc);
  }
}

std::vector<SearchHit> search_stories(pg::Connection& conn, std::string_view typed, bool drafts_too,
                                      int limit) {
  const SearchTerms terms = search_terms_of(typed);
  if (terms.words.empty() || limit <= 0) return {};
  std::int64_t stories = 0;
  const std::vector<std::vector<Posting>> lists = postings_of(conn, terms, stories);
  const std::vector<double> idf = idf_of(stories, lists);
  std::vector<Candidate> found = stories_in_all(lists);
  std::erase_if(found, [&](const Candidate& c) { return !drafts_too && !c.published; });
  for (Candidate& c : found) c.score = story_score(idf, c.masks);
  const auto better = [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.row < b.row;
  };
  const auto keep = std::min(found.size(), static_cast<size_t>(limit));
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(), better);
  found.resize(keep);
  return hits_of(conn, found, terms);
}

}  // namespace quillet::search_pg
