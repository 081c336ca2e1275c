// Backups prepared ahead of their download, kept as rows of a database that several instances
// share, so that the download may reach any instance: one per account, replaced by the next,
// taken (and so removed) by its download. The media are read from the shared uploads folder, or
// copied again from the object store by the instance that sends the backup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backups/backup.h"

namespace quillet {

struct StoredPlan {
  std::string id;
  std::shared_ptr<const BackupPlan> plan;
  std::uint64_t size = 0;
};

// Keeps `prepared` as the one prepared backup of `owner_key`. Throws DbError.
void keep_prepared_backup(App& app, const std::string& owner_key, const StoredPlan& prepared);
// Takes the prepared backup `id` of `owner_key`: nothing when it is not the one kept (already
// downloaded or replaced). Throws DbError, or Unavailable when the object store fails.
std::optional<StoredPlan> take_prepared_backup(App& app, const std::string& owner_key,
                                               const std::string& id);

// A plan as JSON text and back (for the row); throws json errors on text not made by plan_text.
std::string plan_text(const BackupPlan& plan);
BackupPlan plan_from_text(const std::string& text);

}  // namespace quillet
