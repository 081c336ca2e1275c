// SQL of library backups.
#pragma once

#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

// Ids of the stories of `owner` (every story when `all`), oldest first.
std::vector<std::string> library_story_ids(Db& db, const std::string& owner, bool all);

}  // namespace quillet
