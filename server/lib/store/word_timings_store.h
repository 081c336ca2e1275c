// SQL of the recording_words table: the spoken words' times of each transcribed recording, as the
// JSON text [[startMs, endMs, "word"], ...]; they go when the recording's upload row goes.
#pragma once

#include <optional>
#include <string>

#include "store/db.h"

namespace quillet {

// Creates the table; a step of the migration that introduces word timings.
extern const char* const kWordTimingsSchemaSql;

// Keeps (or replaces) the words of upload `name`. Throws DbError when no such upload is recorded.
void save_word_timings(Db& db, const std::string& name, const std::string& words_json);
// The words of upload `name`, or nothing when it was never transcribed.
std::optional<std::string> word_timings(Db& db, const std::string& name);

}  // namespace quillet
