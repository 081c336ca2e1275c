// AI revision of a chapter's text.
#pragma once

#include "handler.h"

namespace quillet {

void post_revise_text(App& app, const Request& req, Response& res);

}  // namespace quillet
