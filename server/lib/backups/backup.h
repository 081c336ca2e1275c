// Writing a library backup (the layout is in library.h).
#pragma once

#include "backups/library.h"

namespace quillet {

// Writes the scope's stories, their media, their HTML pages, the settings when in scope and the
// manifest onto `fd` as a tar archive. Throws ArchiveError, std::system_error or DbError.
void write_backup(App& app, const LibraryScope& scope, int fd);

}  // namespace quillet
