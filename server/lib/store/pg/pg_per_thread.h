// One PostgreSQL connection per thread and URL, for the pieces that several request threads use
// at once (the login throttle, job status); opened on first use, reopened after a loss.
#pragma once

#include <string>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

// This thread's connection to `url`. Throws PgError when it cannot be opened.
Connection& thread_connection(const std::string& url);

}  // namespace quillet::pg
