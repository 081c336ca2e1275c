/*
 * Keeps at most one row per story: saving is a single upsert on story_id, and finding reads that
 * row back by the same key.
 */
#include "store/hosted_store.h"

namespace quillet {

std::optional<HostedCopy> find_hosted_copy(Db& db, const std::string& story_id) {
  Stmt st(db, "SELECT hosted_base, remote_id, remote_url FROM hosted_copies WHERE story_id = ?1");
  st.bind(1, story_id);
  if (!st.step()) return std::nullopt;
  return HostedCopy{st.text(0), st.text(1), st.text(2)};
}

void save_hosted_copy(Db& db, const std::string& story_id, const HostedCopy& copy) {
  // The conflict clause relies on story_id being the table's primary key; a second save overwrites
  // all three other columns.
  Stmt st(db,
          "INSERT INTO hosted_copies (story_id, hosted_base, remote_id, remote_url) "
          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (story_id) DO UPDATE SET "
          "hosted_base = excluded.hosted_base, remote_id = excluded.remote_id, "
          "remote_url = excluded.remote_url");
  st.bind(1, story_id).bind(2, copy.hosted_base).bind(3, copy.remote_id).bind(4, copy.remote_url);
  st.run();
}

}  // namespace quillet
