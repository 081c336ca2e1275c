// Upload of a published story to the hosted edition (another quillet-server).
#pragma once

#include "handler.h"

namespace quillet {

void post_upload_to_hosted(App& app, const Request& req, Response& res);

}  // namespace quillet
