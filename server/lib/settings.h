// The one settings record: public answer, full answer for administrators, field-wise update.
#pragma once

#include "handler.h"

namespace quillet {

// The stored record with every field, secrets included (for server-side use only).
json load_settings(App& app);

void get_public_settings(App& app, const Request& req, Response& res);
void get_admin_settings(App& app, const Request& req, Response& res);
void put_admin_settings(App& app, const Request& req, Response& res);

}  // namespace quillet
