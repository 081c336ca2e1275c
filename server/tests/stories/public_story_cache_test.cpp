// A published story answered from the answer cache is never older than the last commit: saved
// then read on another connection while readers keep the cache busy, changed by another
// connection to the database file, and changed between the reading and the keeping of an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/answer_cache.h"
#include "store/store.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

TEST(PublicStoryCache, SavedStoryIsReadBackAtOnceOnAnotherConnection) {
  TestServer server;
  auto writer = server.client();
  json body = story_body("published");
  body["storyName"] = "version 0";
  auto made = writer->post("/api/admin/stories", body);
  ASSERT_EQ(made->status, 201);
  const std::string id = body_json(made)["id"];
  const std::string path = "/api/stories/" + id, admin_path = "/api/admin/stories/" + id;

  // The readers ask for the story without pause, so an answer with the previous version is likely
  // to be cached when the next save arrives.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      TestServer::Client c(server.port());
      while (!stop) c.get(path);
    });
  for (int v = 1; v <= 25; ++v) {
    body["storyName"] = "version " + std::to_string(v);
    ASSERT_EQ(writer->put(admin_path, body)->status, 200);
    // A new connection reads right after the save was answered, and must get that version at once,
    // not some time later.
    TestServer::Client fresh(server.port());
    auto r = fresh.get(path);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r)["storyName"], "version " + std::to_string(v));
  }
  // Unpublishing has to take effect just as fast: a kept answer must not outlive the story's
  // public state.
  body["status"] = "draft";
  ASSERT_EQ(writer->put(admin_path, body)->status, 200);
  EXPECT_EQ(TestServer::Client(server.port()).get(path)->status, 404) << "unpublished";
  // The readers loop until this is set, so joining them first would never return.
  stop = true;
  for (auto& t : readers) t.join();
  ASSERT_EQ(writer->del(admin_path)->status, 200);
  EXPECT_EQ(TestServer::Client(server.port()).get(path)->status, 404) << "deleted";
}

// Tests the cache without HTTP, with one settings row standing for the story. The directory is
// declared before the store that is opened in it, so it is also destroyed after it. The counter
// tells a built answer from a cached one.
struct CacheFixture : ::testing::Test {
  TempDir dir;
  Store store{dir.path()};
  AnswerCache cache;
  int builds = 0;

  void set_name(const std::string& name) {
    Db other(store.db_file());  // another connection, as another process would have
    Stmt(other, "INSERT OR REPLACE INTO settings (name, value) VALUES ('story-name', ?)")
        .bind(1, name)
        .run();
  }
  // The hook runs after the row was read but before the text is handed to the cache, which is the
  // gap a commit can fall into. A missing row gives no text, and the caller then gets a null
  // pointer.
  AnswerCache::Text read(const std::function<void()>& during_build = {}) {
    return cache.story(store, "s1", [&](Db& db) -> std::optional<std::string> {
      ++builds;
      Stmt st(db, "SELECT value FROM settings WHERE name = 'story-name'");
      std::optional<std::string> text;
      if (st.step()) text = st.text(0);
      if (during_build) during_build();
      return text;
    });
  }
};

TEST_F(CacheFixture, AnswerFollowsEveryCommitFromAnyConnection) {
  // The first read builds and finds nothing (builds is 1). After the commit the next read builds
  // again (2), and the one after it must come from the cache, leaving the count at 2.
  EXPECT_EQ(read(), nullptr) << "no such story yet";
  set_name("one");
  ASSERT_NE(read(), nullptr);
  EXPECT_EQ(read()->text(), "one");
  EXPECT_EQ(builds, 2) << "the second read is served from the cache";
  set_name("two");
  EXPECT_EQ(read()->text(), "two");
}

TEST_F(CacheFixture, CommitBetweenReadingAndKeepingIsNotKept) {
  set_name("one");
  // The build reads "one", then the hook commits "two". The caller still gets "one", but keeping
  // it would serve old text from then on. The second read therefore builds again, and the third is
  // served from the cache, which makes two builds.
  EXPECT_EQ(read([&] { set_name("two"); })->text(), "one") << "answered as read";
  EXPECT_EQ(read()->text(), "two") << "but not kept past the commit that followed";
  EXPECT_EQ(read()->text(), "two");
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace quillet::test
