// Host and Origin checks run before any route (DNS rebinding and cross-site requests).
#pragma once

#include "handler.h"
#include "transport/router.h"

namespace quillet {

// Handled (with a 403/421 answer) when the request must be refused; Unhandled otherwise.
HandlerResponse check_host_and_origin(App& app, const Request& req, Response& res);

}  // namespace quillet
