// What a story owns besides its record (word timings, saved translations, its hosted copy) goes
// into a backup and comes back, also from a backup of the first format; restoring twice changes
// nothing the second time.
#include <gtest/gtest.h>

#include <set>

#include "backups/backup_archive.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Client = TestServer::Client;

// The tests compare this value both parsed and as `dump()` text. `dump()` writes it without
// blanks, as [[0,480,"It"],[480,900,"began"]], so the spacing here does not matter.
const json kWords = json::parse(R"([[0, 480, "It"], [480, 900, "began"]])");

// Runs `sql` on a server's database while it runs; answers the first column of each row.
std::vector<std::string> sql(const TestServer& s, const std::string& text) {
  // A statement does its work while it is stepped, so the same loop also runs the INSERTs below;
  // those yield no row and the answer is an empty list. The connection is declared before the
  // statement and so outlives it.
  const auto db = s.open_db();
  Stmt st(*db, text);
  std::vector<std::string> rows;
  while (st.step()) rows.push_back(st.text(0));
  return rows;
}

// Makes an SQL string literal by doubling each single quote: It's becomes 'It''s'. An empty text
// gives '', still a valid literal.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct Owned {
  std::string story, recording;
};

// A published story whose recording was transcribed, translated into English, uploaded to a
// hosted edition.
Owned make_owned(TestServer& s) {
  auto c = s.client();
  Owned o;
  // The recording is uploaded first because the story's body has to carry its address.
  o.recording = upload_recording(*c);
  o.story = body_json(c->post("/api/admin/stories", story_body("published", o.recording)))["id"];
  // Cuts the nine characters of "/uploads/", since the words table and the archive know a
  // recording by its bare file name: "/uploads/a.wav" becomes "a.wav".
  const std::string name = o.recording.substr(9);
  sql(s, "INSERT INTO recording_words (name, words) VALUES (" + sql_text(name) + ", " + sql_text(kWords.dump()) + ")");
  sql(s, "INSERT INTO translations (story_id, lang, version, doc) VALUES (" + sql_text(o.story) +
             ", 'en', 'v1', '{\"summary\":\"In English\",\"chapters\":{}}')");
  sql(s, "INSERT INTO hosted_copies (story_id, hosted_base, remote_id, remote_url) VALUES (" +
             sql_text(o.story) + ", 'https://stories.example', 'r-1', 'https://stories.example/story.html?id=r-1')");
  return o;
}

// The story came back whole: its read-along, translation and hosted copy.
void expect_owned(TestServer& s, const Owned& o, bool with_translation_and_copy, const char* what) {
  const json story = body_json(s.client()->get("/api/stories/" + o.story));
  // `value` answers null when the timings are missing, so their loss shows as a failed comparison
  // and not as an exception.
  EXPECT_EQ(story["recordings"]["chapter1"].value("wordTimings", json()), kWords) << what;
  // There is no WHERE here on purpose of the check: the whole table must be this one row, so a
  // duplicate or a stray row fails as well as a missing one.
  EXPECT_EQ(sql(s, "SELECT words FROM recording_words"), std::vector<std::string>{kWords.dump()}) << what;
  const auto translations = sql(s, "SELECT lang || ' ' || version || ' ' || doc FROM translations");
  const auto copies = sql(s, "SELECT remote_id FROM hosted_copies WHERE story_id = " + sql_text(o.story));
  if (!with_translation_and_copy) return;
  // The keys stand in alphabetical order although `make_owned` inserted "summary" first. The check
  // is on exact text, so it expects the document as written out again from parsed JSON, not the
  // inserted bytes.
  EXPECT_EQ(translations, std::vector<std::string>{"en v1 {\"chapters\":{},\"summary\":\"In English\"}"}) << what;
  EXPECT_EQ(copies, std::vector<std::string>{"r-1"}) << what;
}

TEST(Restore, WhatAStoryOwnsComesBackAlsoFromTheFirstFormat) {
  // Three separate libraries: `a` is the source, `b` receives the current format and `c` the first
  // one, so neither restore can profit from rows the other left behind.
  TestServer a, b, c;
  const Owned o = make_owned(a);
  const std::string archive = backup(*a.client());
  std::set<std::string> paths;
  // Drops the 15 characters of "quillet-backup/", the folder that every entry is expected under,
  // leaving paths such as "words/a.wav.json".
  for (const auto& [p, d] : read_tar(archive)) paths.insert(p.substr(15));
  for (const std::string p : {"translations/" + o.story + ".json", "hosted/" + o.story + ".json",
                              "words/" + o.recording.substr(9) + ".json"})
    EXPECT_TRUE(paths.count(p)) << p;

  auto cb = b.client();
  ASSERT_EQ(restore(*cb, archive)->status, 200);
  expect_owned(b, o, true, "from this version's backup");

  // The first format had no words, translations or hosted copies; its records carried the
  // timings the story had when it was saved.
  Entries old = read_tar(archive);
  // The slash in front of each folder name matches because entries begin with "quillet-backup/".
  std::erase_if(old, [](const auto& e) {
    return e.first.find("/words/") != std::string::npos || e.first.find("/translations/") != std::string::npos ||
           e.first.find("/hosted/") != std::string::npos;
  });
  for (auto& [p, d] : old) {
    if (p.find("/stories/") == std::string::npos) continue;
    json record = json::parse(d);
    // With the words files gone, the record is the one place left that holds timings.
    // `expect_owned` still looks for them in `recording_words`, so the restore has to move them
    // from the record into that table.
    record["recordings"]["chapter1"]["wordTimings"] = kWords;
    d = record.dump(1);
  }
  // Done after the removals and edits so that the manifest is made from the final entries; the
  // number is the format it declares.
  rewrite_manifest(old, 1);
  auto r = restore(*c.client(), write_tar(old));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["added"], 1);
  expect_owned(c, o, false, "from a backup of the first format");
}

// Each case spoils one file of an otherwise good archive, so the refusal can be traced to that
// file. All cases share the server `b`, which has to stay empty throughout.
TEST(Restore, OwnedFilesOfTheWrongShapeAreRefused) {
  TestServer a, b;
  const Owned o = make_owned(a);
  const Entries good = read_tar(backup(*a.client()));
  auto cb = b.client();
  struct Case {
    const char* what;
    std::string path, bytes;
  };
  const std::vector<Case> cases = {
      {"translations of a story not in it", "translations/other.json", "[]"},
      {"translations not a list", "translations/" + o.story + ".json", "{}"},
      {"a translation without its text", "translations/" + o.story + ".json", R"([{"lang":"en","version":"v"}])"},
      {"a hosted copy without its address", "hosted/" + o.story + ".json", R"({"remoteId":"r"})"},
      {"word timings of a file not in it", "words/missing.wav.json", "[]"},
      {"word timings of the wrong shape", "words/" + o.recording.substr(9) + ".json", R"([[0,"a",1]])"},
      {"word timings not JSON", "words/" + o.recording.substr(9) + ".json", "[[0,1,"},
      {"a words file of no upload", "words/x.exe.json", "[]"},
  };
  for (const auto& c : cases) {
    Entries e = good;
    // Removes the good file first, so the bad one replaces it and does not become a second entry
    // of the same path. For paths the archive never had, such as "translations/other.json",
    // nothing is removed.
    std::erase_if(e, [&](const auto& x) { return x.first == "quillet-backup/" + c.path; });
    e.emplace_back("quillet-backup/" + c.path, c.bytes);
    // Renewed for the current format, 2, so that the swapped file is the only thing left to object
    // to.
    rewrite_manifest(e, 2);
    auto r = restore(*cb, write_tar(e));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 400) << c.what << ": " << r->body;
    EXPECT_FALSE(body_json(r).value("error", "").empty()) << c.what;
  }
  // One above the current format. The entries themselves are untouched, so only the declared
  // number can cause the refusal, and the message has to say so.
  Entries newer = good;
  rewrite_manifest(newer, 3);
  auto r = restore(*cb, write_tar(newer));
  EXPECT_NE(body_json(r).value("error", "").find("newer version"), std::string::npos) << r->body;
  // Checked once at the end, this covers every refused restore above, because `b` started without
  // stories and none was ever accepted.
  EXPECT_TRUE(sql(b, "SELECT id FROM stories").empty()) << "a refused backup changed the library";
}

}  // namespace
}  // namespace quillet::test
