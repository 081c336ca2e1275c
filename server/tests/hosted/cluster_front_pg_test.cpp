// The packaged nginx site in front of several instances: requests go to each in turn, a
// client's restore stays with one instance, and an instance that is down is passed over without
// an error while the others answer.
#include <gtest/gtest.h>

#include <set>

#include "support/cluster.h"

namespace quillet::test {
namespace {

// The instances that answered the `count` requests logged after the first `from`.
std::multiset<std::string> upstreams(const Cluster& cluster, size_t from, size_t count) {
  std::multiset<std::string> seen;
  for (const auto& r : cluster.logged(from, count)) seen.insert(r.upstream);
  return seen;
}

TEST(ClusterFront, NginxTakesTheLiveInstancesInTurnAndKeepsARestoreOnOne) {
  Cluster cluster;
  auto client = cluster.front();
  size_t mark = 0;  // requests sent through nginx so far
  for (int r = 0; r < 6; ++r) ASSERT_EQ(client->get("/api/session")->status, 200);
  auto seen = upstreams(cluster, mark, 6);
  mark += 6;
  for (int i = 0; i < cluster.size(); ++i)
    EXPECT_EQ(seen.count(cluster.upstream(i)), 2u) << "instance " << i << " missed its turns";

  // Whatever they answer, the parts of one client's restore all reach one instance.
  for (const char* session : {"first", "second", "third", "fourth"}) {
    client->cookie = std::string("quillet_session=") + session;
    for (int part = 0; part < 4; ++part)
      client->post_raw("/api/admin/restore/r1/parts/" + std::to_string(part), "x", "application/octet-stream");
    seen = upstreams(cluster, mark, 4);
    mark += 4;
    EXPECT_EQ(seen.count(*seen.begin()), 4u) << session << "'s restore went to several instances";
  }
  client->cookie.clear();

  cluster.kill(1);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(client->get("/api/settings")->status, 200) << "request " << r;
  seen = upstreams(cluster, mark, 6);
  EXPECT_EQ(seen.count(cluster.upstream(0)) + seen.count(cluster.upstream(2)), 6u);

  cluster.restart(1);
  EXPECT_EQ(cluster.instance(1)->get("/api/session")->status, 200);
}

}  // namespace
}  // namespace quillet::test
