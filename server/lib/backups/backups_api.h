// Library backup and restore over HTTP. A backup is answered as one tar file; a restore is sent
// in numbered parts (like a take) and then checked and imported as a whole.
#pragma once

#include "handler.h"

namespace quillet {

// The backup made at once and answered as a tar file.
void get_backup(App& app, const Request& req, Response& res);
// Makes the backup ahead and answers its `id` and `bytes`; GET .../backup/{id} then answers it once.
void post_backup_prepare(App& app, const Request& req, Response& res);
void get_prepared_backup(App& app, const Request& req, Response& res);
void post_restore_start(App& app, const Request& req, Response& res);
void post_restore_part(App& app, const Request& req, Response& res, const ContentReader& body);
void post_restore_finish(App& app, const Request& req, Response& res);

}  // namespace quillet
