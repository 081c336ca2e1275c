// quillet-server: reads its configuration from the environment, opens the store, serves HTTP.
#include <malloc.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "app.h"
#include "support/data_dir_lock.h"
#include "routes.h"
#include "transport/stop_signals.h"
#include "transport/server.h"

int main() {
  using namespace quillet;
  std::ios::sync_with_stdio(false);
  ::close(STDIN_FILENO);  // standard input never carries data
  std::signal(SIGPIPE, SIG_IGN);
  // Request bodies and file pieces of a few megabytes are mapped and given back when freed, instead
  // of settling in each worker thread's heap (which grew the server by ~8 MB per thread).
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  if (sodium_init() < 0) {
    std::cerr << "quillet-server: cannot initialise the crypto library" << std::endl;
    return 1;
  }
  try {
    Config config = Config::from_env();
    DataDirLock data_dir_lock(config.data_dir);  // before the store opens: one server per folder
    StopSignals stop_signals;                     // before any thread starts
    App app(std::move(config));
    Router router;
    install_routes(router, app);
    HttpServer server(router, app.config.transport);
    app.config.port = server.bind(app.config.host, app.config.port);
    if (!std::filesystem::is_directory(app.config.public_dir))
      std::cerr << "quillet-server: PUBLIC_DIR " << app.config.public_dir
                << " is not a folder; only the API is served" << std::endl;
    std::cout << "Quillet server listening on http://" << app.config.host << ':' << app.config.port
              << (app.config.single_user ? " (single-user mode)" : " (multi-user mode)")
              << std::endl;
    stop_signals.serve(server);
  } catch (const std::exception& e) {
    std::cerr << "quillet-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
