// SQL of library backups.
#pragma once

#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

// Ids of the stories of `owner` (every story when `all`), oldest first.
std::vector<std::string> library_story_ids(Db& db, const std::string& owner, bool all);

// Ids of the stories of `owner` (of anyone when `all`) named `story_name`, oldest first.
std::vector<std::string> stories_named(Db& db, const std::string& owner, bool all,
                                       const std::string& story_name);

}  // namespace quillet
