// Where handlers run: routes flagged to answer from memory on the network thread that read the
// request, the others on workers; a flagged handler that would have to wait moves to a worker.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "transport/server.h"

namespace quillet {
namespace {

TEST(TransportThreads, FlaggedRoutesAnswerOnTheNetworkThreadOrMoveToAWorker) {
  std::atomic<int> network_runs{0}, worker_runs{0}, moved{0};
  auto count = [&] { ++(on_network_thread() ? network_runs : worker_runs); };
  Router router;
  router.Get("/quick", [&](const Request&, Response& res) {
    count();
    res.set_content("quick", "text/plain");
  }, RunsOn::kNetworkThread);
  router.Get("/must-wait", [&](const Request&, Response& res) {
    count();
    if (on_network_thread()) {
      ++moved;
      throw RunOnWorker{};
    }
    res.set_content("waited", "text/plain");
  }, RunsOn::kNetworkThread);
  router.Get("/plain", [&](const Request&, Response& res) {
    count();
    res.set_content("plain", "text/plain");
  });
  router.Get("/stray", [&](const Request&, Response&) { throw RunOnWorker{}; });

  HttpServer server(router, TransportLimits{});
  const int port = server.bind("127.0.0.1", 0);
  std::thread serving([&] { server.run(); });
  httplib::Client client("127.0.0.1", port);

  struct Case {
    const char* path;
    int status;
    const char* body;
    int network, worker;  // runs of the handler on each kind of thread
  };
  const Case cases[] = {
      {"/quick", 200, "quick", 1, 0},
      {"/must-wait", 200, "waited", 1, 1},  // tried where it was read, then run on a worker
      {"/plain", 200, "plain", 0, 1},
      {"/stray", 500, nullptr, 0, 0},  // thrown on a worker: an error answer, not an empty one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    network_runs = worker_runs = 0;
    const auto r = client.Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.body) EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(network_runs.load(), c.network);
    EXPECT_EQ(worker_runs.load(), c.worker);
  }
  EXPECT_EQ(moved.load(), 1);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace quillet
