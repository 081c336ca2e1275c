// GET /api/search?q=: stories matching the user's words, best first, each with a marked snippet.
#pragma once

#include "handler.h"

namespace quillet {

// Visitors find published stories only; a logged-in account finds every story it may read, or
// only the published ones with scope=published (the gallery).
void get_search(App& app, const Request& req, Response& res);

}  // namespace quillet
