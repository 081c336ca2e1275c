/*
 * Keeps each owner's interview questions as rows identified by owner name and key. Listing,
 * finding, counting and deleting compare the owner through lower(), so the case of the name does
 * not matter there.
 */
#include "store/questions_store.h"

#include "support/support.h"

namespace quillet {
namespace {

// Reads columns by position, so a SELECT that feeds it must list key, theme, text and hidden in
// that order.
QuestionRow row_of(const Stmt& st) {
  return QuestionRow{st.text(0), st.text(1), st.text(2), st.int64(3) != 0};
}

}  // namespace

// Ordering by key as well settles ties between questions created at the same time.
std::vector<QuestionRow> list_questions(Db& db, const std::string& owner) {
  Stmt st(db,
          "SELECT key, theme, text, hidden FROM interview_questions WHERE lower(owner_name) = lower(?1) "
          "ORDER BY created_at, key");
  st.bind(1, owner);
  std::vector<QuestionRow> rows;
  while (st.step()) rows.push_back(row_of(st));
  return rows;
}

std::optional<QuestionRow> find_question(Db& db, const std::string& owner, const std::string& key) {
  Stmt st(db,
          "SELECT key, theme, text, hidden FROM interview_questions "
          "WHERE lower(owner_name) = lower(?1) AND key = ?2");
  st.bind(1, owner).bind(2, key);
  if (!st.step()) return std::nullopt;
  return row_of(st);
}

int count_questions(Db& db, const std::string& owner) {
  Stmt st(db, "SELECT count(*) FROM interview_questions WHERE lower(owner_name) = lower(?1)");
  st.bind(1, owner);
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

// Inserts the question or overwrites the one stored under the same owner_name and key. created_at
// is left out of the update, so an edited question keeps its place in list_questions; a new row
// gets the same time in both columns through ?6.
void save_question(Db& db, const std::string& owner, const QuestionRow& row) {
  const std::string now = now_iso();
  Stmt st(db,
          "INSERT INTO interview_questions (owner_name, key, theme, text, hidden, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT (owner_name, key) DO UPDATE "
          "SET theme = excluded.theme, text = excluded.text, hidden = excluded.hidden, "
          "updated_at = excluded.updated_at");
  st.bind(1, owner).bind(2, row.key).bind(3, row.theme).bind(4, row.text).bind(5, row.hidden);
  st.bind(6, now).run();
}

// Deleting the same question twice gives true, then false, as the second run matches no row.
bool delete_question(Db& db, const std::string& owner, const std::string& key) {
  Stmt st(db, "DELETE FROM interview_questions WHERE lower(owner_name) = lower(?1) AND key = ?2");
  st.bind(1, owner).bind(2, key).run();
  return db.changes() > 0;
}

}  // namespace quillet
