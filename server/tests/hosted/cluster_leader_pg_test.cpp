// One of several instances leads (an advisory lock held by its own database session between
// transactions); when it dies another takes the lead over and keeps it when the dead one returns.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/cluster.h"

namespace quillet::test {
namespace {

// The instance whose database session holds the lead: an advisory lock held by a session
// between transactions. -1 when none leads; fails the test when more than one does.
int leader(const Cluster& cluster) {
  const auto holders = psql_rows(
      cluster.database_url(),
      "SELECT a.client_port FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.granted AND a.datname = current_database() "
      "AND a.state = 'idle'");
  EXPECT_LE(holders.size(), 1u) << "more than one instance leads";
  if (holders.size() != 1) return -1;
  // The process that owns the client end of that connection.
  const std::string owner = command_output("ss -Htnp state established '( sport = :" + holders[0] + " )'");
  const auto at = owner.find("pid=");
  const int pid = at == std::string::npos ? -1 : std::atoi(owner.c_str() + at + 4);
  for (int i = 0; i < cluster.size(); ++i)
    if (cluster.pid(i) == pid) return i;
  ADD_FAILURE() << "the lead is held by no instance: " << owner;
  return -1;
}

TEST(ClusterLeader, OneInstanceLeadsAndHandsOnTheLeadWhenItDies) {
  Cluster cluster;
  int first = -1;
  ASSERT_TRUE(eventually([&] { return (first = leader(cluster)) >= 0; }, std::chrono::seconds(10)));
  for (int sample = 0; sample < 10; ++sample) {
    EXPECT_EQ(leader(cluster), first) << "the lead moved while its instance lived";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  cluster.kill(first);
  int next = -1;
  ASSERT_TRUE(eventually([&] { return (next = leader(cluster)) >= 0; }, std::chrono::seconds(15)))
      << "nobody took the lead over";
  EXPECT_NE(next, first);
  cluster.restart(first);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(leader(cluster), next) << "a restarted instance took the lead from a live one";
}

}  // namespace
}  // namespace quillet::test
