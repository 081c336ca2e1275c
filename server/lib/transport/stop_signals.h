// An orderly end on SIGTERM, SIGINT or SIGHUP (the desktop shell's death sends SIGTERM).
#pragma once

#include <memory>

namespace quillet {

class HttpServer;

class StopSignals {
 public:
  // Blocks the three signals in the calling thread, and so in every thread it starts later, and
  // waits for them on a thread of its own. Construct it before any other thread starts.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Serves with `server`, already bound, until the first stop signal; then the server stops
  // accepting, finishes the requests in progress and this returns. Returns at once when a signal
  // came before. A second signal ends the process at once.
  void serve(HttpServer& server);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillet
