/*
 * Reads and writes the takes table through prepared statements and converts its records to TakeRow
 * and back. The queries share one column list, so reading by position works for each of them.
 * Progress is guarded in the SQL itself: a part is counted only if the stored count is still the
 * one the caller started from.
 */
#include "takes/takes_store.h"

namespace quillet {
namespace {

// The order is a contract with row_of and insert_take. Reading counts from 0 and binding from 1,
// so upload_name is column 11 there and parameter 12 here.
constexpr const char* kColumns =
    "id, owner_name, story_id, chapter_key, format, sample_rate, size, chunks, duration_ms, "
    "started_at, updated_at, upload_name";

TakeRow row_of(const Stmt& st) {
  TakeRow row;
  row.id = st.text(0);
  row.owner_name = st.text(1);
  row.story_id = st.text(2);
  row.chapter_key = st.text(3);
  row.format = st.text(4);
  row.sample_rate = st.int64(5);
  row.size = st.int64(6);
  row.chunks = st.int64(7);
  row.duration_ms = st.int64(8);
  row.started_at = st.text(9);
  row.updated_at = st.text(10);
  row.upload_name = st.nullable_text(11);
  return row;
}

// Parameters must be bound before the call; no match gives an empty vector.
std::vector<TakeRow> rows_of(Stmt& st) {
  std::vector<TakeRow> rows;
  while (st.step()) rows.push_back(row_of(st));
  return rows;
}

}  // namespace

void insert_take(Db& db, const TakeRow& row) {
  Stmt(db, std::string("INSERT INTO takes (") + kColumns +
               ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, row.id)
      .bind(2, row.owner_name)
      .bind(3, row.story_id)
      .bind(4, row.chapter_key)
      .bind(5, row.format)
      .bind(6, row.sample_rate)
      .bind(7, row.size)
      .bind(8, row.chunks)
      .bind(9, row.duration_ms)
      .bind(10, row.started_at)
      .bind(11, row.updated_at)
      .bind(12, row.upload_name)
      .run();
}

std::optional<TakeRow> load_take(Db& db, const std::string& id) {
  Stmt st(db, std::string("SELECT ") + kColumns + " FROM takes WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return row_of(st);
}

bool record_take_chunk(Db& db, const TakeRow& row) {
  // `row` already holds the new count, so the stored one must be one less: a row with chunks 5 is
  // written only over a 4. A finished take is never changed.
  Stmt(db,
       "UPDATE takes SET size = ?, chunks = ?, duration_ms = ?, updated_at = ? "
       "WHERE id = ? AND chunks = ? AND upload_name IS NULL")
      .bind(1, row.size)
      .bind(2, row.chunks)
      .bind(3, row.duration_ms)
      .bind(4, row.updated_at)
      .bind(5, row.id)
      .bind(6, row.chunks - 1)
      .run();
  // Zero changed rows means the take is gone, finished or at another count.
  return db.changes() == 1;
}

void mark_take_finished(Db& db, const std::string& id, const std::string& upload_name) {
  // updated_at is left alone, so the age that forget_finished_takes tests runs from the last part,
  // not from the finish.
  Stmt(db, "UPDATE takes SET upload_name = ? WHERE id = ?").bind(1, upload_name).bind(2, id).run();
}

void delete_take(Db& db, const std::string& id) {
  Stmt(db, "DELETE FROM takes WHERE id = ?").bind(1, id).run();
}

std::vector<TakeRow> unfinished_takes(Db& db, const std::string& owner, bool all_owners) {
  // A true first parameter makes the owner test irrelevant.
  Stmt st(db, std::string("SELECT ") + kColumns +
                  " FROM takes WHERE upload_name IS NULL AND (? OR lower(owner_name) = lower(?))"
                  " ORDER BY updated_at DESC");
  st.bind(1, all_owners).bind(2, owner);
  return rows_of(st);
}

std::vector<TakeRow> all_takes(Db& db) {
  Stmt st(db, std::string("SELECT ") + kColumns + " FROM takes");
  return rows_of(st);
}

void forget_finished_takes(Db& db, const std::string& before) {
  Stmt(db, "DELETE FROM takes WHERE upload_name IS NOT NULL AND updated_at < ?")
      .bind(1, before)
      .run();
}

}  // namespace quillet
