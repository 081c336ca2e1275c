// The packaged nginx site in front of several instances: requests go to each in turn, and an
// instance that is down is passed over without an error while the others answer.
#include <gtest/gtest.h>

#include <set>

#include "support/cluster.h"

namespace quillet::test {
namespace {

// The instances that answered the requests logged after line `from` of nginx's log.
std::multiset<std::string> upstreams_since(const Cluster& cluster, size_t from) {
  std::multiset<std::string> seen;
  const auto log = cluster.access_log();
  for (size_t l = from; l < log.size(); ++l) seen.insert(log[l].upstream);
  return seen;
}

TEST(ClusterFront, NginxTakesTheLiveInstancesInTurn) {
  Cluster cluster;
  auto client = cluster.front();
  size_t mark = cluster.access_log().size();
  for (int r = 0; r < 6; ++r) ASSERT_EQ(client->get("/api/session")->status, 200);
  auto seen = upstreams_since(cluster, mark);
  for (int i = 0; i < cluster.size(); ++i)
    EXPECT_EQ(seen.count(cluster.upstream(i)), 2u) << "instance " << i << " missed its turns";

  cluster.kill(1);
  mark = cluster.access_log().size();
  for (int r = 0; r < 6; ++r) EXPECT_EQ(client->get("/api/settings")->status, 200) << "request " << r;
  seen = upstreams_since(cluster, mark);
  EXPECT_EQ(seen.count(cluster.upstream(0)) + seen.count(cluster.upstream(2)), 6u);

  cluster.restart(1);
  EXPECT_EQ(cluster.instance(1)->get("/api/session")->status, 200);
}

}  // namespace
}  // namespace quillet::test
