// The web interface files of PUBLIC_DIR at the root path.
#pragma once

#include "handler.h"

namespace quillet {

void get_public_file(App& app, const Request& req, Response& res);

}  // namespace quillet
