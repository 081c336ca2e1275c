// SQL of the takes table: one row per take in progress; a finished take keeps its row with the
// name of the upload it became, so a repeated finish answers the same upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

struct TakeRow {
  std::string id;
  std::string owner_name;
  std::string story_id;     // "" while the take belongs to no saved story
  std::string chapter_key;  // "" when unknown
  std::string format;       // "wav" (raw samples; header written at finish), "webm", "mp4", "ogg"
  std::int64_t sample_rate = 0;  // WAV only
  std::int64_t size = 0;         // acknowledged audio bytes (the WAV header not counted)
  std::int64_t chunks = 0;       // acknowledged parts; the next part's index
  std::int64_t duration_ms = 0;  // audio held, as computed (WAV) or reported by the page
  std::string started_at;
  std::string updated_at;
  std::optional<std::string> upload_name;  // set once finished
};

void insert_take(Db& db, const TakeRow& row);
std::optional<TakeRow> load_take(Db& db, const std::string& id);
// Records one more acknowledged part; false when the row changed meanwhile.
bool record_take_chunk(Db& db, const TakeRow& row);
void mark_take_finished(Db& db, const std::string& id, const std::string& upload_name);
void delete_take(Db& db, const std::string& id);

// Unfinished takes of `owner` (every owner when `all_owners`), newest first.
std::vector<TakeRow> unfinished_takes(Db& db, const std::string& owner, bool all_owners);
// Every take, finished or not (start-up reconciliation).
std::vector<TakeRow> all_takes(Db& db);
// Forgets finished takes last changed before `before` (ISO time).
void forget_finished_takes(Db& db, const std::string& before);

}  // namespace quillet
