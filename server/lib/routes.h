// The whole route table and the one place where failures become {"error"} answers.
#pragma once

#include <httplib.h>

#include "app.h"

namespace quillet {

// Registers every route, the guards and the error handlers of the server on `server`.
void install_routes(httplib::Server& server, App& app);

}  // namespace quillet
