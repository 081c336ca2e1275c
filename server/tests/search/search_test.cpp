// Story search: the query a user's words become, snippets, and the API over the real server
// (accents, ranking, visibility, hostile queries, the index in step with saves and deletes, and
// the migration that indexes stories stored before search existed).
#include <gtest/gtest.h>
#include "search/search_snippet.h"
#include "search/search_store.h"
#include "search/search_text.h"
#include "store/store.h"
#include "store/stories_store.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

TEST(SearchQuery, UserWordsAreOnlyEverWords) {
  using Words = std::vector<std::string>;
  // Quotes, brackets, colons, stars and other signs only separate words, and OR or NEAR stay as
  // ordinary words. Of the 14 numbers in the last row the first 12 are kept. The literal with \x01
  // and \xff is split so that b and c are not read as more hexadecimal digits.
  const struct {
    std::string typed;
    Words words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"*", {}},
      {"\"", {}},
      {"sao joao", {"sao", "joao"}},
      {"São João", {"São", "João"}},
      {"\"porto\" OR \"lisboa\"", {"porto", "OR", "lisboa"}},
      {"NEAR(porto lisboa, 2)", {"NEAR", "porto", "lisboa", "2"}},
      {"story_name:harbour", {"story", "name", "harbour"}},
      {"{place category}: porto", {"place", "category", "porto"}},
      {"^porto + lisb*", {"porto", "lisb"}},
      {"it's", {"it", "s"}},
      {"a\x01" "b\xff" "c", {"a", "b", "c"}},  // control and invalid bytes separate words
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_words_of(c.typed), c.words) << c.typed;
  const auto long_word = search_words_of(std::string(10000, 'a'));
  // Checked with ASSERT because the next line reads element 0.
  ASSERT_EQ(long_word.size(), 1u);
  EXPECT_LE(long_word[0].size(), 64u);  // one word, cut to its longest length
  EXPECT_TRUE(search_words_of(std::string(300, ' ') + "porto").empty());  // beyond the bytes read
}

TEST(SearchText, ChapterTextsAreCutIntoPartsWithoutSplittingWords) {
  std::string words;
  // The separator is a newline after every fiftieth word and a space after the others, so a cut
  // may meet either.
  for (int i = 0; i < 5000; ++i) words += "palavra" + std::to_string(i) + (i % 50 ? " " : "\n");
  std::string accents;
  // 40,000 bytes without a single space: there is no gap between words to cut at, so this text
  // shows whether a cut at least respects whole characters.
  for (int i = 0; i < 20000; ++i) accents += "ã";
  const std::string texts[] = {"", "a b c", "apples and pears", words, std::string(30000, 'x'),
                               accents, std::string(3000, 'y') + " " + std::string(40, 'z')};
  EXPECT_EQ(transcript_parts("apples and pears")[0], "apples and pears");  // short: one part
  for (const std::string& text : texts) {
    const auto parts = transcript_parts(text);
    std::string joined;
    for (const auto part : parts) {
      joined += part;
      // Parts are views into the text, so comparing addresses finds the first part, which has no
      // cut before it to check.
      if (!part.empty() && part.data() != text.data()) {
        const auto lead = static_cast<unsigned char>(part.front());
        // A UTF-8 byte of the form 10xxxxxx continues a character. The letter ã is C3 A3, and A3 &
        // C0 gives 80, so a part that began with A3 would have split it.
        EXPECT_NE(lead & 0xC0, 0x80) << "a character is cut";
        // The separator stays at the front of the following part and is not dropped, which is why
        // the joined parts can equal the text below.
        if (text == words) EXPECT_TRUE(part.front() == ' ' || part.front() == '\n') << "a word is cut";
      }
      // The extra 300 bytes leave room to move a cut to a fitting place. Texts under 20,000 bytes
      // are not held to this size.
      if (text.size() >= 20000) EXPECT_LE(part.size(), text.size() / kTranscriptParts + 300);
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(SearchSnippet, ShowsTheWordsAroundTheFirstMatchMarked) {
  const std::string o = kMarkOpen, c = kMarkClose;
  std::string long_text;
  // Forty numbered words with "Praça," after w20, so the expected snippets can be counted: w16 to
  // w20 are the five words before the match and w21 to w30 the ten after it. Together with the
  // match that is 16 words, the same number as is shown from the start when nothing matches.
  for (int i = 1; i <= 40; ++i) long_text += "w" + std::to_string(i) + (i == 20 ? " Praça, " : " ");
  // The flag in the terms lets a word match by its beginning: with it set, "pra" marks praça. A
  // text with no words in it gives an empty snippet.
  const struct {
    std::string text;
    SearchTerms terms;
    std::string snippet;
  } cases[] = {
      {"Dançámos na praça até de manhã.", {{"dancamos"}, false},
       o + "Dançámos" + c + " na praça até de manhã."},
      {"Dançámos na praça até de manhã.", {{"manha", "pra"}, true},
       "Dançámos na " + o + "praça" + c + " até de " + o + "manhã" + c + "."},
      {long_text, {{"praca"}, false},
       "…w16 w17 w18 w19 w20 " + o + "Praça" + c + ", w21 w22 w23 w24 w25 w26 w27 w28 w29 w30…"},
      {long_text, {{"nowhere"}, false}, "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16…"},
      {std::string(100, '-') + " São João " + std::string(100, '.'), {{"joao"}, false},
       "…São " + o + "João" + c + " " + std::string(47, '.') + "…"},
      {"Città? Perché!", {{"citta"}, true}, o + "Città" + c + "? Perché!"},
      {"", {{"x"}, false}, ""},
      {"?!", {{"x"}, false}, ""},
  };
  // A missing snippet turns into "?", which no row expects, so it cannot pass for the empty one.
  for (const auto& t : cases)
    EXPECT_EQ(snippet_of(t.text, t.terms).value_or("?"), t.snippet) << t.text.substr(0, 40);

  // A text's start gives the passage only when the passage lies wholly within it.
  const SearchTerms praca{{"praca"}, false};
  // A byte offset, not a count of letters. From here "Praça, " takes 8 bytes and each following
  // word 4 with its space, so the ten words after the match end 48 bytes on.
  const size_t at = long_text.find("Praça");
  // 60 bytes reach past those 48, so the shortened text gives the same passage as the full one.
  // The false says that the text given may not be the whole.
  EXPECT_EQ(snippet_of(long_text.substr(0, at + 60), praca, false),
            snippet_of(long_text, praca));
  // These cuts leave no text, end just before the match, end inside it after "Pra", and end inside
  // w26, before the passage is complete. Each must give nothing, so that the caller knows to read
  // more.
  for (const size_t cut : {size_t{0}, at, at + 3, at + 30})
    EXPECT_FALSE(snippet_of(long_text.substr(0, cut), praca, false)) << cut;
}

TEST(SearchQuery, SnippetEscapesEverythingButItsMarks) {
  // Tags in the story's own text come out as visible characters; only the two marks become real
  // mark elements.
  const std::string raw = std::string("a <b>&\"'") + kMarkOpen + "<i>word</i>" + kMarkClose + " z";
  EXPECT_EQ(snippet_html(raw),
            "a &lt;b&gt;&amp;&quot;&#39;<mark>&lt;i&gt;word&lt;/i&gt;</mark> z");
}

// A published (or draft) story whose chapter text is `text`.
json story_with(const std::string& status, const std::string& name, const std::string& text,
                const std::string& place = "Porto") {
  json body = story_body(status);
  body["storyName"] = name;
  body["place"] = place;
  // Unlike the helper in the test of both engines, this one stores the text as given, so callers
  // write their own paragraph tags.
  body["recordings"]["chapter1"] = {{"url", nullptr},
                                    {"transcript", text},
                                    {"includeAudio", false},
                                    {"includeTranscript", true}};
  return body;
}

std::string create(TestServer::Client& c, const json& body) {
  auto r = c.post("/api/admin/stories", body);
  EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
  // After a failed request the id is empty: the failure is already recorded, and the test goes on
  // without touching a missing response.
  return r ? body_json(r).value("id", "") : "";
}

// Every byte of `q` percent-encoded, invalid UTF-8 included.
std::string encoded(const std::string& q) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : q) {
    // Without the cast, a byte above 7F could be negative where char is signed, and the shift
    // would index before the table. Byte C3 becomes %C3: 12 picks C and 3 picks 3.
    const auto b = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

json search(TestServer::Client& c, const std::string& q) {
  // The words are encoded byte for byte, so signs such as & and invalid UTF-8 reach the server as
  // part of q and do not break the address.
  auto r = c.get("/api/search?q=" + encoded(q));
  EXPECT_TRUE(r && r->status == 200) << q << ": " << (r ? r->body : "no answer");
  return r ? body_json(r) : json();
}

std::vector<std::string> ids_of(const json& hits) {
  std::vector<std::string> ids;
  for (const auto& h : hits) ids.push_back(h.value("id", ""));
  return ids;
}

TEST(SearchApi, FindsWordsWithoutRegardToCaseOrAccentsBestFirst) {
  TestServer server;
  auto c = server.client();
  const auto joao = create(*c, story_with("published", "Festa de São João",
                                          "<p>Dançámos na <b>praça</b> até de manhã.</p>"));
  const auto citta = create(*c, story_with("published", "La mia città",
                                           "<p>Perché tornai a Napoli? Per la festa di São João.</p>",
                                           "Napoli"));
  const auto other = create(*c, story_with("published", "Harbour", "<p>Nothing alike.</p>"));

  // Both stories contain the two words, but the first has them in its name and the second only in
  // its chapter, so the name decides the order.
  EXPECT_EQ(ids_of(search(*c, "sao joao")), (std::vector<std::string>{joao, citta}));
  EXPECT_EQ(ids_of(search(*c, "SÃO JOÃO")), (std::vector<std::string>{joao, citta}));
  EXPECT_EQ(ids_of(search(*c, "praca")), std::vector<std::string>{joao});
  EXPECT_EQ(ids_of(search(*c, "perche citta")), std::vector<std::string>{citta});
  EXPECT_EQ(ids_of(search(*c, "napo")), std::vector<std::string>{citta});  // being typed
  EXPECT_EQ(ids_of(search(*c, "nap")), std::vector<std::string>{citta});
  // Two letters match whole words only: "na" stands in "na praça" of the first story, while Napoli
  // is not found. Three letters, as in "nap" above, are enough for a beginning.
  EXPECT_EQ(ids_of(search(*c, "Na")), std::vector<std::string>{joao});  // too short for a prefix
  EXPECT_TRUE(search(*c, "lisboa").empty());

  std::string long_text = "<p>";
  // Each word is 8 bytes with its space, so the match lies some 24,000 bytes into the chapter and
  // the snippet has to come from there, not from the start. The five words before it are four
  // times "palavra" and "em".
  for (int i = 0; i < 3000; ++i) long_text += "palavra ";
  create(*c, story_with("published", "Long", long_text + "em Zanzibar, fim.</p>"));
  EXPECT_EQ(search(*c, "zanzibar")[0]["snippet"],
            "…palavra palavra palavra palavra em <mark>Zanzibar</mark>, fim.");

  // The stored chapter has p and b tags around these words; the snippet shows none of them, only
  // its own mark.
  const json hit = search(*c, "dancamos")[0];
  EXPECT_EQ(hit["snippet"], "<mark>Dançámos</mark> na praça até de manhã.");
  for (const char* f : {"id", "storyName", "userName", "place", "category", "startDate",
                        "publishedAt", "status", "isOwner", "updatedAt"})
    EXPECT_TRUE(hit.contains(f)) << f;
  (void)other;
}

TEST(SearchApi, VisitorsFindPublishedStoriesOnlyAccountsFindDraftsToo) {
  // Accounts exist only with single_user off, and the test needs two of them plus a visitor who
  // never logs in.
  TestServer server({.single_user = false, .data_dir = {}, .env = {}});
  auto ana = server.client();
  // Dividing by 100 accepts any 2xx status.
  ASSERT_EQ(ana->post("/api/register", {{"username", "ana"}, {"password", "secret1"}})->status / 100,
            2);
  auto rui = server.client();
  ASSERT_EQ(rui->post("/api/register", {{"username", "rui"}, {"password", "secret2"}})->status / 100,
            2);
  const auto published = create(*ana, story_with("published", "Lighthouse", "<p>keeper</p>"));
  const auto draft = create(*ana, story_with("draft", "Lighthouse draft", "<p>keeper</p>"));
  auto visitor = server.client();

  EXPECT_EQ(ids_of(search(*visitor, "keeper")), std::vector<std::string>{published});
  const json seen_by_rui = search(*rui, "keeper");
  // ASSERT guards the index 1 below. The published story has to come first and the draft second,
  // which the following lines rely on.
  ASSERT_EQ(seen_by_rui.size(), 2u);
  EXPECT_EQ(seen_by_rui[1]["id"], draft);
  EXPECT_EQ(seen_by_rui[1]["status"], "draft");
  EXPECT_EQ(seen_by_rui[1]["isOwner"], false);
  EXPECT_EQ(search(*ana, "keeper")[1]["isOwner"], true);
  // A visitor's hit must not carry the owner's name at all, not even as an empty field.
  EXPECT_FALSE(search(*visitor, "keeper")[0].contains("ownerName"));
  // With this scope an account is answered like a visitor, although the same words found it the
  // draft a moment ago.
  auto r = rui->get("/api/search?scope=published&q=keeper");
  EXPECT_EQ(ids_of(body_json(r)), std::vector<std::string>{published});
}

TEST(SearchApi, HostileQueriesAnswerNormally) {
  TestServer server;
  auto c = server.client();
  const auto id = create(*c, story_with("published", "Quotes \"and\" stars*", "<p>near the sea</p>"));
  const std::string hostile[] = {
      "\"", "\"\"\"", "'", "*", "**", "-", "^", ":", "()", "(", ")", "{}", "+", "AND", "OR",
      "NOT", "NEAR", "NEAR(", "NEAR(sea near, 1)", "near NEAR/2 sea", "sea OR", "OR sea",
      "storyName:sea", "story_name : sea", "{transcripts}: sea", "- sea", "sea*", "\"sea",
      "sea\" OR \"x", "rank:1", "rowid=1", "'; DROP TABLE stories; --", "%", "%25", "\\",
      "\xff\xfe", "\xc3", "\x01sea\x02", "\u2014", "🙂", std::string(2600, 'x'),
      std::string(2600, '"'), std::string(2600, '*') + " sea", "a b c d e f g h i j k l m n o p",
      "d\u2019\u00e1gua", "sea\u2014near*", "visibility : published", "\u00b7\u00b7\u00b7 sea"};
  for (const auto& q : hostile) {
    // The helper also expects status 200, so a query that breaks the search statement fails there,
    // before the array check.
    const json hits = search(*c, q);
    EXPECT_TRUE(hits.is_array()) << q.substr(0, 40);
  }
  // 10,000 characters: answered, or refused with a message when the request line is too long.
  for (const char ch : {'x', '"', '*'}) {
    // Sent without encoding, so that the request line grows by 10,000 bytes and not by three times
    // as many.
    auto r = c->get("/api/search?q=" + std::string(10000, ch));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 200 ? body_json(r).is_array() : body_json(r).contains("error"))
        << r->status;
  }
  // After all those queries the index must still give real answers, and the operator signs in
  // these words count for nothing: near(sea) is simply the two words near and sea.
  EXPECT_EQ(ids_of(search(*c, "near(sea)")), std::vector<std::string>{id});
  EXPECT_EQ(ids_of(search(*c, "stars*")), std::vector<std::string>{id});
  EXPECT_EQ(ids_of(search(*c, "near\u2014sea")), std::vector<std::string>{id});  // two words
  EXPECT_TRUE(search(*c, "published").empty());  // the index's own marks are never searched
  EXPECT_TRUE(search(*c, "draft").empty());
  // Neither a missing q nor one given twice is an error.
  EXPECT_EQ(c->get("/api/search")->status, 200);
  EXPECT_EQ(c->get("/api/search?q=sea&q=x")->status, 200);
  EXPECT_EQ(c->get("/api/admin/stories")->status, 200);  // nothing dropped
}

TEST(SearchApi, IndexFollowsUpdatesAndDeletes) {
  TestServer server;
  auto c = server.client();
  const auto id = create(*c, story_with("published", "Orchard", "<p>apples and pears</p>"));
  const auto keep = create(*c, story_with("published", "Vineyard", "<p>grapes and pears</p>"));
  // Shows that the word is found before the update, so the empty answer after it means something.
  EXPECT_EQ(search(*c, "apples").size(), 1u);

  ASSERT_EQ(c->put("/api/admin/stories/" + id, story_with("published", "Orchard", "<p>plums</p>"))
                ->status,
            200);
  EXPECT_TRUE(search(*c, "apples").empty());
  EXPECT_EQ(ids_of(search(*c, "plums")), std::vector<std::string>{id});
  // Both stories had pears at first; the update took the word from one of them, so one hit is
  // left.
  EXPECT_EQ(search(*c, "pears").size(), 1u);

  ASSERT_EQ(c->del("/api/admin/stories/" + id)->status, 200);
  EXPECT_TRUE(search(*c, "plums").empty());
  // The name has to leave the index along with the chapter text.
  EXPECT_TRUE(search(*c, "orchard").empty());
  // The other story must survive the deletion of its neighbour's entries.
  EXPECT_EQ(ids_of(search(*c, "pears")), std::vector<std::string>{keep});
}

// Stories stored before search existed are indexed by the migration's fill step.
TEST(SearchIndex, FillStepIndexesStoriesAlreadyStored) {
  // Works on the store directly, without a server, because insert_story writes a row and leaves
  // the index alone, which is the state of a story from before search.
  TempDir dir;
  Store store(dir.path());
  Db& db = store.db();
  StoryRow row{"old-1", "local", "published", "Old story", "", "", "", "", std::nullopt,
               "2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00.000Z",
               story_with("published", "Old story", "<p>chest<i>nut</i></p>").dump()};
  insert_story(db, row);
  // The second row differs only in its id and in a document that cannot be parsed. It must not
  // stop the fill step for the others.
  row.id = "old-2";
  row.doc = "not json";
  insert_story(db, row);
  // Drafts are included, so the empty answer can only mean that nothing has been indexed yet.
  EXPECT_TRUE(search_stories(db, "chestnut", true, 10).empty());

  index_all_stories(db);
  // The document holds "chest" and "nut" with a tag between them, so a hit shows that an inline
  // tag does not split a word.
  const auto hits = search_stories(db, "chestnut", false, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "old-1");
  // Both rows are called "Old story", yet one hit comes back: old-2 has no readable document and
  // stays out of the index.
  EXPECT_EQ(search_stories(db, "old story", true, 10).size(), 1u);
}

}  // namespace
}  // namespace quillet::test
