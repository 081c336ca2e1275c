// The whole route table and the one place where failures become {"error"} answers.
#pragma once

#include "app.h"
#include "transport/router.h"

namespace quillet {

// Registers every route, the guards and the error handlers of the server on `server`.
void install_routes(Router& router, App& app);

}  // namespace quillet
