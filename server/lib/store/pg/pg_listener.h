// Changes announced across instances: NOTIFY on one connection, LISTEN on a connection of the
// listener's own, served by its own thread. A notification arrives only once its transaction
// commits, never after a rollback.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

// The channel on which the schema's triggers announce committed changes (the table's name).
inline constexpr const char* kChangesChannel = "quillet_changes";

// Announces `payload` (at most 7,999 bytes) on `channel`; delivered when the surrounding
// transaction commits. Throws PgError.
void notify(Connection& conn, const std::string& channel, const std::string& payload);

class ChangeListener {
 public:
  // Called on the listener's thread with each payload, or with nothing when notifications may
  // have been missed (the connection was lost, or has just been opened again): then treat
  // everything as changed.
  using Callback = std::function<void(const std::optional<std::string>& payload)>;

  // Starts listening at once; a database that cannot be reached is tried again every second.
  ChangeListener(std::string url, std::string channel, Callback callback);
  ~ChangeListener();  // stops the thread and closes the connection
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;

  // True while the connection listens (notifications are being received).
  bool listening() const { return listening_; }
  // The server process of the listening connection, or 0 (for tests and logs).
  int backend_pid() const { return backend_pid_; }

 private:
  void run();
  // Listens until the connection fails or stop; false when stopping.
  bool listen_once();
  bool wait_readable(int socket, int timeout_ms);

  std::string url_;
  std::string channel_;
  Callback callback_;
  int wake_fd_ = -1;  // an eventfd that ends the wait when the listener stops
  std::atomic<bool> stop_{false};
  bool failing_ = false;  // the last attempt to listen failed (logged once)
  std::atomic<bool> listening_{false};
  std::atomic<int> backend_pid_{0};
  std::thread thread_;
};

}  // namespace quillet::pg
