/*
 * Sends change notices and receives them on a thread of the listener's own. run() calls
 * listen_once() until the listener stops; each call opens a new connection, issues LISTEN and
 * passes the payloads to the callback as they arrive. The callback gets nullopt after each LISTEN
 * and after each loss, so a gap between connections is reported on both sides.
 */
#include "store/pg/pg_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>
#include <memory>

namespace quillet::pg {
namespace {

constexpr size_t kMaxPayload = 7999;  // PostgreSQL refuses 8,000 bytes or more

constexpr int kProbeAfterMs = 10000;  // a silent connection is asked whether it still stands

bool alive(Connection& conn) {
  try {
    conn.exec("SELECT 1");
    return true;
  } catch (const PgError&) {
    return false;
  }
}

struct NotifyDeleter {
  void operator()(PGnotify* n) const { PQfreemem(n); }
};

}  // namespace

void notify(Connection& conn, const std::string& channel, const std::string& payload) {
  if (payload.size() > kMaxPayload)
    throw PgError("a change notice holds at most 7999 bytes, not " + std::to_string(payload.size()));
  conn.prepared("SELECT pg_notify($1, $2)", {channel, payload});
}

ChangeListener::ChangeListener(std::string url, std::string channel, Callback callback)
    : url_(std::move(url)), channel_(std::move(channel)), callback_(std::move(callback)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw PgError("cannot start the change listener: no eventfd");
  thread_ = std::thread([this] { run(); });
}

ChangeListener::~ChangeListener() {
  // The flag is set before the write, so the thread that the eventfd wakes already sees it.
  stop_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  // The join comes before the close because the thread polls wake_fd_ until it ends.
  thread_.join();
  ::close(wake_fd_);
}

// The answer says whether to go on, not whether data came: a timeout gives true as well. poll
// ignores a negative descriptor, so run() passes -1 to get a one-second pause that stopping cuts
// short.
bool ChangeListener::wait_readable(int socket, int timeout_ms) {
  pollfd fds[2] = {{socket, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  ::poll(fds, 2, timeout_ms);
  return !stop_;
}

void ChangeListener::run() {
  while (!stop_ && listen_once()) wait_readable(-1, 1000);
}

bool ChangeListener::listen_once() {
  std::unique_ptr<Connection> conn;
  try {
    conn = std::make_unique<Connection>(url_);
    // LISTEN takes no bound parameters, so the channel name has to be quoted as an identifier and
    // put into the SQL.
    std::unique_ptr<char, decltype(&PQfreemem)> name(
        PQescapeIdentifier(conn->handle(), channel_.c_str(), channel_.size()), &PQfreemem);
    if (!name) throw PgError("the channel name cannot be quoted");
    conn->exec(std::string("LISTEN ") + name.get());
  } catch (const PgError& e) {
    if (!failing_) std::cerr << "changes: cannot listen (trying every second): " << e.what() << '\n';
    failing_ = true;
    // True makes run() try again after its pause.
    return !stop_;
  }
  failing_ = false;
  backend_pid_ = conn->backend_pid();
  listening_ = true;
  callback_(std::nullopt);  // whatever changed before LISTEN was missed
  PGconn* pq = conn->handle();
  int idle_ms = 0;
  while (wait_readable(PQsocket(pq), 1000)) {
    if (!PQconsumeInput(pq) || PQstatus(pq) != CONNECTION_OK) break;
    bool any = false;
    while (std::unique_ptr<PGnotify, NotifyDeleter> n{PQnotifies(pq)}) {
      callback_(std::string(n->extra));
      any = true;
    }
    // Each round without a notice counts as 1000 ms, so the tenth in a row reaches kProbeAfterMs
    // and sends the probe. A peer that vanished without closing the connection may never make the
    // socket readable.
    idle_ms = any ? 0 : idle_ms + 1000;
    if (idle_ms >= kProbeAfterMs && !alive(*conn)) break;
    if (idle_ms >= kProbeAfterMs) idle_ms = 0;
  }
  listening_ = false;
  backend_pid_ = 0;
  if (stop_) return false;
  std::cerr << "changes: the listening connection is lost; everything counts as changed\n";
  callback_(std::nullopt);
  return true;
}

}  // namespace quillet::pg
