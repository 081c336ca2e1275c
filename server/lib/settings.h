// The one settings record: public answer, full answer for administrators, field-wise update.
// The AI key and the hosted password are write-only: answers carry "" and NAME + "Set" instead.
#pragma once

#include "handler.h"

namespace quillet {

// The stored record with every field and its default where none is stored, secrets included,
// plus the computed `geminiConfigured` (for server-side use only: never answer it as it is).
json load_settings(App& app);

void get_public_settings(App& app, const Request& req, Response& res);
void get_admin_settings(App& app, const Request& req, Response& res);
void put_admin_settings(App& app, const Request& req, Response& res);

}  // namespace quillet
