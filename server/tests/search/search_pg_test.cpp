// Search on PostgreSQL answers what the SQLite index answers: the same corpus stored and indexed
// in both engines gives the same stories, in the same order, with the same snippets, for a table
// of queries (accents, prefixes short and long, several words, drafts, hostile input), and both
// follow updates and deletes.
#include <gtest/gtest.h>

#include <random>

#include "search/search_pg.h"
#include "search/search_store.h"
#include "store/pg/pg_migrations.h"
#include "store/store.h"
#include "store/stories_store.h"
#include "support/pg_database.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// The same library in both engines.
class BothEngines {
 public:
  // The PostgreSQL tables must exist before the first save, so the schema is applied here.
  BothEngines() : sqlite_(dir_.path()), pg_(db_.url()) { pg::apply_migrations(pg_, pg::hosted_schema()); }

  void save(const std::string& id, const json& doc) {
    const std::string status = doc.value("status", "draft");
    // A draft has no publication time. Published stories all get the same one, so it cannot tell
    // two of them apart.
    const std::optional<std::string> published =
        status == "published" ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt;
    // Only the first save of an id inserts the SQLite row; a later one goes straight to the index.
    // PostgreSQL gets both cases in one statement through ON CONFLICT.
    if (!load_story(sqlite_.db(), id))
      insert_story(sqlite_.db(), StoryRow{id, "local", status, doc.value("storyName", ""), "", "", "", "",
                                          published, "2026-01-01T00:00:00.000Z",
                                          "2026-01-01T00:00:00.000Z", doc.dump()});
    index_story(sqlite_.db(), id, doc);
    pg_.query(
        "INSERT INTO stories (id, owner_name, status, story_name, published_at, updated_at, "
        "created_at, doc) VALUES ($1, 'local', $2, $3, $4, 'now', 'now', $5) "
        "ON CONFLICT (id) DO UPDATE SET status = $2, doc = $5",
        {id, status, doc.value("storyName", ""), published, doc.dump()});
    search_pg::index_story(pg_, id, doc);
  }

  void remove(const std::string& id) {
    // Only the rows are deleted and no index function is called, so each index has to follow its
    // table by itself. FollowUpdatesAndDeletes depends on this with s103.
    Stmt(sqlite_.db(), "DELETE FROM stories WHERE id = ?").bind(1, id).run();
    pg_.query("DELETE FROM stories WHERE id = $1", {id});
  }

  // Each engine's answer as "id: snippet" lines.
  std::pair<std::vector<std::string>, std::vector<std::string>> search(const std::string& q,
                                                                       bool drafts_too) {
    // SQLite's answer comes first and PostgreSQL's second, both limited to 20 hits.
    return {lines(search_stories(sqlite_.db(), q, drafts_too, 20)),
            lines(search_pg::search_stories(pg_, q, drafts_too, 20))};
  }

 private:
  static std::vector<std::string> lines(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    // Joining id and snippet in rank order lets one comparison of vectors check the stories, their
    // order and their snippets together.
    for (const auto& h : hits) out.push_back(h.id + ": " + h.snippet);
    return out;
  }

  // The order of these members matters: the SQLite store needs the directory's path and the
  // connection needs the database's address. Destruction runs backwards, so the connection closes
  // before its database goes.
  TempDir dir_;
  Store sqlite_;
  PgDatabase db_;
  pg::Connection pg_;
};

json story(const std::string& status, const std::string& name, const std::string& text,
           const std::string& place = "Porto", const std::string& summary = "") {
  json body = story_body(status);
  body["storyName"] = name;
  body["place"] = place;
  body["summary"] = summary;
  // The text is wrapped in a paragraph, so callers pass plain words and the index has markup to
  // strip.
  body["recordings"]["chapter1"] = {{"url", nullptr},
                                    {"transcript", "<p>" + text + "</p>"},
                                    {"includeAudio", false},
                                    {"includeTranscript", true}};
  return body;
}

// Several words share a beginning (farol, faroleiro, farinha), some carry accents, and some hold a
// separator inside, such as e-mail, 3.14 and the emoji between sol and lua. The query table below
// counts on these, so change the two together.
const std::vector<std::string> kVocabulary = {
    "festa", "praça", "São", "João", "città", "perché", "Napoli", "porto", "lisboa", "mar",
    "farol", "faroleiro", "farinha", "Dançámos", "manhã", "İstanbul", "Straße", "东京", "sol🙂lua",
    "e-mail", "3.14", "capítulo", "capitão", "caminho", "camisa", "camaleão", "pescador", "pesca"};

// Stories of random words from the vocabulary in every column, long ones in several parts.
void fill(BothEngines& engines) {
  // The fixed seed makes a build draw the same stories on each run, so a difference between the
  // engines can be repeated.
  std::mt19937 rng(7);
  const auto some = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kVocabulary[rng() % kVocabulary.size()] + " ";
    return text;
  };
  for (int n = 0; n < 60; ++n) {
    // Stories 0, 7, 14 and so on to 56 get 4000 words in the chapter, nine in all, and the others
    // 10 to 69. Every fifth story is a draft, which makes 12 of the 60.
    const int words = n % 7 == 0 ? 4000 : 10 + static_cast<int>(rng() % 60);
    engines.save("s" + std::to_string(100 + n),
                 story(n % 5 == 0 ? "draft" : "published", some(2), some(words), some(1), some(8)));
  }
  // A single word of 3004 letters, there to be found by its beginning with the queries "wordxxx"
  // and "word" followed by 60 x.
  engines.save("long", story("published", "Long", "word" + std::string(3000, 'x') + " end"));
}

TEST(SearchBothEngines, AnswerTheSameStoriesInTheSameOrder) {
  BothEngines engines;
  fill(engines);
  const std::string queries[] = {
      "festa", "FESTA", "praca", "sao joao", "joão são", "citta perche", "napoli", "farol",
      "far", "faro", "farole", "faroleir", "faroleiro", "cam", "cami", "capitulo", "capit",
      "pesca", "pescador mar", "porto porto", "istanbul", "strasse", "straße", "东京", "sol",
      "lua", "e mail", "3 14", "14", "mar farol festa", "nenhuma", "ab", "wordxxx",
      "word" + std::string(60, 'x'), "\"", "*", "NEAR(festa mar)", "festa OR mar", "\xff\xfe",
      std::string(2600, 'x'), "a b c d e f g h i j k l m n o p"};
  for (const std::string& q : queries)
    for (const bool drafts_too : {false, true}) {
      const auto [sqlite, pg] = engines.search(q, drafts_too);
      // Only the first 40 bytes of the query are printed, as one of them is 2600 long.
      EXPECT_EQ(sqlite, pg) << q.substr(0, 40) << (drafts_too ? " (drafts too)" : "");
    }
  // Equal answers would also come from two engines that find nothing. These two lines rule that
  // out: 20 hits is the limit asked for, so this page is full.
  EXPECT_GE(engines.search("festa", true).second.size(), 20u);  // a full page of equals and unequals
  EXPECT_EQ(engines.search("wordxxx", false).second.size(), 1u);
}

TEST(SearchBothEngines, FollowUpdatesAndDeletes) {
  BothEngines engines;
  fill(engines);
  // Both ids were published stories of random words. s101 gets new content, and s102 also turns
  // into a draft, so a change of status has to reach both indexes.
  engines.save("s101", story("published", "Pomar", "maçãs e peras", "Braga"));
  engines.save("s102", story("draft", "Vinha", "uvas e peras", "Braga"));
  engines.remove("s103");
  // The first four words look for the new texts, "macas" without its accents. The last two search
  // the random stories, where the old words of s101, s102 and s103 must no longer count.
  for (const std::string q : {"pomar", "peras", "macas", "braga", "festa", "mar"})
    for (const bool drafts_too : {false, true}) {
      const auto [sqlite, pg] = engines.search(q, drafts_too);
      EXPECT_EQ(sqlite, pg) << q;
    }
  // "peras" is not in the vocabulary, so the counts are exact: s101 alone for visitors, and s102
  // as well once drafts are included.
  EXPECT_EQ(engines.search("peras", false).second.size(), 1u);
  EXPECT_EQ(engines.search("peras", true).second.size(), 2u);
}

}  // namespace
}  // namespace quillet::test
