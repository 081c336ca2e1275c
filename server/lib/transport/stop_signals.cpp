#include "transport/stop_signals.h"

#include <string.h>  // sigabbrev_np

#include "transport/server.h"
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace quillet {

struct StopSignals::State {
  std::mutex mutex;  // held while the stop action runs, so serve() outlives it
  std::function<void()> stop;
  bool signalled = false;

  // Runs the stop action once, if one is set.
  void run_if_ready() {
    if (!stop) return;
    auto action = std::move(stop);
    stop = nullptr;
    action();
  }
};

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

int next_signal(const sigset_t& set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

// The first signal stops the server in order; a second one ends the process at once (every
// acknowledged write is already committed, so nothing acknowledged is lost either way).
void watch(std::shared_ptr<StopSignals::State> state) {
  const sigset_t set = stop_set();
  int signal = next_signal(set);
  std::cerr << "quillet-server: SIG" << sigabbrev_np(signal)
            << " received: finishing the requests in progress, then stopping" << std::endl;
  {
    std::lock_guard lock(state->mutex);
    state->signalled = true;
    state->run_if_ready();
  }
  signal = next_signal(set);
  std::cerr << "quillet-server: SIG" << sigabbrev_np(signal) << " received again: stopping now"
            << std::endl;
  std::_Exit(128 + signal);
}

}  // namespace

StopSignals::StopSignals() : state_(std::make_shared<State>()) {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(watch, state_).detach();
}

void StopSignals::serve(HttpServer& server) {
  auto serving = std::make_shared<std::atomic<bool>>(true);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->signalled) return;  // asked to stop during start-up: never serve
    state_->stop = [&server, serving] {
      // stop() does nothing before the accept loop runs: wait for it, unless serving ended.
      while (*serving && !server.is_running()) std::this_thread::yield();
      if (*serving) server.stop();
    };
  }
  server.run();
  *serving = false;
  std::lock_guard lock(state_->mutex);  // waits for a stop action still inside `server`
  state_->stop = nullptr;
}

}  // namespace quillet
