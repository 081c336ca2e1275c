#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace quillet {

// Removes what earlier starts left for loopback origins (service workers, caches, storage: each
// start has a new port, so none of it can be used again), then calls `done` on the UI thread.
// Failures are logged and `done` still runs.
void clear_stale_loopback_data(WebKitWebsiteDataManager* manager, std::function<void()> done);

}  // namespace quillet
