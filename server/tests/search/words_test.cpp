// The index's words: the same splitting and folding as the full-text engine's own splitter gave
// the stored indexes, except where that one was wrong (letters and marks it did not know, symbols
// newer than its tables), and safe on any bytes; and the migration that re-splits stored stories.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "search/search_store.h"
#include "search/words.h"
#include "store/store.h"
#include "store/stories_store.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

using Words = std::vector<std::string>;

Words words_of(std::string_view text) {
  Words words;
  for_each_word(text, [&](std::string_view word, size_t, size_t) {
    words.emplace_back(word);
    return true;
  });
  return words;
}

// The words of the splitter the index used before ours (unicode61, accents removed).
Words engine_words_of(std::string_view text) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  fts5_tokenizer methods{};
  void* context = nullptr;
  Fts5Tokenizer* tokenizer = nullptr;
  const char* args[] = {"remove_diacritics", "2"};
  if (!api || api->xFindTokenizer(api, "unicode61", &context, &methods) != SQLITE_OK ||
      methods.xCreate(context, args, 2, &tokenizer) != SQLITE_OK)
    return {"no unicode61"};
  Words words;
  methods.xTokenize(tokenizer, &words, 0, text.data(), static_cast<int>(text.size()),
                    [](void* ctx, int, const char* word, int size, int, int) {
                      static_cast<Words*>(ctx)->emplace_back(word, static_cast<size_t>(size));
                      return SQLITE_OK;
                    });
  methods.xDelete(tokenizer);
  return words;
}

TEST(IndexWords, SplitAndFoldAsTheIndexDidWhereItWasRight) {
  const struct {
    std::string text;
    Words words;
    bool as_before;  // false where the earlier splitter was wrong
  } cases[] = {
      {"", {}, true},
      {"e-mail ana.silva@example.com", {"e", "mail", "ana", "silva", "example", "com"}, true},
      {"3.14 1,5 2026-01-01", {"3", "14", "1", "5", "2026", "01", "01"}, true},
      {"https://www.example.org/a?b=1#c", {"https", "www", "example", "org", "a", "b", "1", "c"}, true},
      {"it's d’água l'amico", {"it", "s", "d", "agua", "l", "amico"}, true},
      {"ÁGUA ÉCOLE Ç ÃO Ñandú ǘ", {"agua", "ecole", "c", "ao", "nandu", "u"}, true},
      {"cafe\u0301 CAFE\u0301S", {"cafe", "cafes"}, true},  // accents written apart
      {"東京タワー、北京。서울", {"東京タワー", "北京", "서울"}, true},
      {"Straße STRASSE", {"straße", "strasse"}, true},
      {"İstanbul ISIK ısı", {"istanbul", "isik", "ısı"}, true},
      {"µ ſ ς Σ", {"μ", "s", "σ", "σ"}, true},
      {"Ørsted łódź", {"ørsted", "łodz"}, true},
      {"mar😀sol ❤ x²", {"mar", "sol", "x²"}, true},
      {"snake_case camelCase", {"snake", "case", "camelcase"}, true},
      {"\x01" "a\x7f" "b\tc\nd", {"a", "b", "c", "d"}, true},
      // Bytes that are no UTF-8 separate words: overlong, surrogate, cut, stray.
      {"a\xc0\xaf" "b\xed\xa0\x80" "c\xe2\x82" "d\xff", {"a", "b", "c", "d"}, true},
      // Symbols newer than the earlier splitter's tables were letters to it.
      {"sol🙂lua ₽100", {"sol", "lua", "100"}, false},
      // Marks that complete letters split words there.
      {"हिंदी नमस्ते", {"हिंदी", "नमस्ते"}, false},
      {"1\ufe0f\u20e3 a\u0305b", {"1", "ab"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words_of(c.text), c.words) << c.text;
    if (c.as_before)
      EXPECT_EQ(engine_words_of(c.text), c.words) << c.text;
    else
      EXPECT_NE(engine_words_of(c.text), c.words) << c.text;
  }
}

TEST(IndexWords, WordsKnowTheirBytesAndStopWhenAsked) {
  const std::string text = "«Dançámos» na PRAÇA";
  std::vector<std::string> spans;
  for_each_word(text, [&](std::string_view word, size_t start, size_t end) {
    spans.push_back(std::string(word) + "=" + text.substr(start, end - start));
    return spans.size() < 2;
  });
  EXPECT_EQ(spans, (std::vector<std::string>{"dancamos=Dançámos", "na=na"}));

  // Any length, any bytes: linear, and every word a run of the text.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 256);
  size_t total = 0;
  for_each_word(big, [&](std::string_view, size_t start, size_t end) {
    EXPECT_LT(start, end);
    EXPECT_LE(end, big.size());
    total += end - start;
    return true;
  });
  EXPECT_LE(total, big.size());
}

// A library stored before the index had our splitter is indexed again when it opens.
TEST(IndexWords, MigrationSplitsStoriesAlreadyStoredAgain) {
  TempDir dir;
  {
    Store store(dir.path());
    StoryRow row{"old-1", "local", "published", "Sol", "", "", "", "", std::nullopt,
                 "2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00.000Z",
                 story_body("published").dump()};
    json doc = story_body("published");
    doc["storyName"] = "sol🙂lua";
    row.doc = doc.dump();
    insert_story(store.db(), row);
    store.db().exec("PRAGMA user_version = 9");
  }
  Store store(dir.path());
  const auto hits = search_stories(store.db(), "lua", false, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "old-1");
}

}  // namespace
}  // namespace quillet::test
