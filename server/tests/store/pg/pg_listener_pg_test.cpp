// Work shared by instances on a real PostgreSQL: change notices across connections (and what a
// lost listener means), and one leader among several.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/pg/pg_leader.h"
#include "store/pg/pg_listener.h"
#include "store/pg/pg_transaction.h"
#include "support/pg_database.h"

namespace quillet::pg {
namespace {

using namespace std::chrono_literals;
using test::PgDatabase;

// What a listener heard: payloads, and "everything changed" as "*".
class Heard {
 public:
  void add(const std::optional<std::string>& payload) {
    std::lock_guard lock(mutex_);
    items_.push_back(payload.value_or("*"));
    changed_.notify_all();
  }
  // Waits up to 10 s for `item` (counting from `from`); true when it came.
  bool wait_for(const std::string& item, size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      for (size_t i = from; i < items_.size(); ++i)
        if (items_[i] == item) return true;
      return false;
    });
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return false;
}

TEST(PgChanges, CommittedNoticesReachOtherConnectionsAndALostListenerMeansEverything) {
  PgDatabase db;
  Heard heard;
  ChangeListener listener(db.url(), "quillet changes", [&](const auto& p) { heard.add(p); });
  ASSERT_TRUE(heard.wait_for("*")) << "a new listener counts everything as changed";
  Connection conn(db.url());
  {
    Transaction tx(conn);
    notify(conn, "quillet changes", "rolled back");
  }
  serializable(conn, [](Connection& c) { notify(c, "quillet changes", "stories"); });
  notify(conn, "other channel", "not ours");
  notify(conn, "quillet changes", "settings 'é\"");
  ASSERT_TRUE(heard.wait_for("settings 'é\""));
  auto items = heard.items();
  EXPECT_EQ(std::vector<std::string>(items.begin() + 1, items.end()),
            (std::vector<std::string>{"stories", "settings 'é\""}));

  EXPECT_THROW(notify(conn, "quillet changes", std::string(8000, 'x')), PgError);
  notify(conn, "quillet changes", std::string(7999, 'x'));
  ASSERT_TRUE(heard.wait_for(std::string(7999, 'x')));

  const size_t before = heard.items().size();
  conn.query("SELECT pg_terminate_backend($1)", {listener.backend_pid()});
  ASSERT_TRUE(heard.wait_for("*", before)) << "a lost listener counts everything as changed";
  ASSERT_TRUE(eventually([&] { return listener.listening(); })) << "it listens again";
  notify(conn, "quillet changes", "after");
  EXPECT_TRUE(heard.wait_for("after", before));
}

TEST(PgChanges, AListenerWithoutADatabaseKeepsTryingAndStopsPromptly) {
  Heard heard;
  const auto started = std::chrono::steady_clock::now();
  {
    ChangeListener listener("postgresql://127.0.0.1:1/none", "c", [&](const auto& p) { heard.add(p); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(listener.listening());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(heard.items().empty());
}

// Three instances: exactly one leads at any moment; when its session ends another takes over.
TEST(PgLeader, OneLeadsAndAnotherTakesOverWhenItsSessionEnds) {
  PgDatabase db;
  std::vector<std::unique_ptr<Leadership>> instances;
  for (int i = 0; i < 3; ++i) instances.push_back(std::make_unique<Leadership>(db.url(), 42, 100ms));
  const auto leaders = [&] {
    int n = 0;
    for (auto& l : instances) n += l->leading();
    return n;
  };
  ASSERT_TRUE(eventually([&] { return leaders() == 1; }));
  Leadership* first = nullptr;
  for (auto& l : instances) {
    if (l->leading()) first = l.get();
  }
  EXPECT_TRUE(first->confirm());
  for (auto& l : instances) {
    if (l.get() != first) EXPECT_FALSE(l->confirm());
  }

  Connection admin(db.url());
  const int pid = first->backend_pid();
  admin.query("SELECT pg_terminate_backend($1)", {pid});
  ASSERT_TRUE(eventually([&] {  // the signal is sent at once; the session ends soon after
    return admin.query("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {pid}).int64(0, 0) == 0;
  }));
  // The lead passes to a live session: another instance's, or the first one's new session when it
  // reconnects first.
  ASSERT_TRUE(eventually([&] {
    if (leaders() != 1) return false;
    for (auto& l : instances)
      if (l->leading() && l->backend_pid() == pid) return false;
    return true;
  }));
  for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(30ms)) {
    int confirmed = 0;
    for (auto& l : instances) confirmed += l->confirm();
    EXPECT_EQ(confirmed, 1);
  }
  Leadership other_key(db.url(), 43, 100ms);
  EXPECT_TRUE(other_key.leading()) << "another lock is another lead";
}

}  // namespace
}  // namespace quillet::pg
