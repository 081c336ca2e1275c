/*
 * Reads story ids for one account or, when `all` is true, for everyone: the bound flag then makes
 * the owner test pass for any row. Sorting by id after created_at gives stories of the same time a
 * fixed order.
 */
#include "backups/backup_store.h"

namespace quillet {

std::vector<std::string> library_story_ids(Db& db, const std::string& owner, bool all) {
  Stmt st(db,
          "SELECT id FROM stories WHERE ? OR lower(owner_name) = lower(?) ORDER BY created_at, id");
  st.bind(1, all).bind(2, owner);
  std::vector<std::string> ids;
  while (st.step()) ids.push_back(st.text(0));
  return ids;
}

std::vector<std::string> stories_named(Db& db, const std::string& owner, bool all,
                                       const std::string& story_name) {
  // The owner is matched without regard to case, the story name exactly.
  Stmt st(db,
          "SELECT id FROM stories WHERE (? OR lower(owner_name) = lower(?)) AND story_name = ? "
          "ORDER BY created_at, id");
  st.bind(1, all).bind(2, owner).bind(3, story_name);
  std::vector<std::string> ids;
  while (st.step()) ids.push_back(st.text(0));
  return ids;
}

}  // namespace quillet
