// The one settings record: public answer, full answer for administrators, field-wise update.
// The AI key and the hosted password are write-only: answers carry "" and NAME + "Set" instead.
#pragma once

#include "handler.h"

namespace quillet {

// The stored record with every field and its default where none is stored, secrets included,
// plus the computed `geminiConfigured` (for server-side use only: never answer it as it is).
json load_settings(App& app);
// The same, read through `db`.
json load_settings(App& app, Db& db);

// The stored record without its secrets and computed fields (for a library backup).
json settings_without_secrets(App& app);
// Checks and stores the non-secret fields of `fields` (a restored backup); unknown and secret
// fields are ignored. Throws BadRequest naming the first bad value.
void restore_settings(App& app, const json& fields);

void get_public_settings(App& app, const Request& req, Response& res);
void get_admin_settings(App& app, const Request& req, Response& res);
void put_admin_settings(App& app, const Request& req, Response& res);

}  // namespace quillet
