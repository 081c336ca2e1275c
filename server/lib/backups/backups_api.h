// Library backup and restore over HTTP. A backup is answered as one tar file; a restore is sent
// in numbered parts (like a take) and then checked and imported as a whole.
#pragma once

#include "handler.h"

namespace quillet {

void get_backup(App& app, const Request& req, Response& res);
void post_restore_start(App& app, const Request& req, Response& res);
void post_restore_part(App& app, const Request& req, Response& res, const ContentReader& body);
void post_restore_finish(App& app, const Request& req, Response& res);

}  // namespace quillet
