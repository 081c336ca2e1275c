// Read-along: the times of the spoken words that transcription finds are kept with the recording,
// and every saved story carries them in its recording entries as `wordTimings`
// ([[startMs, endMs, "word"], ...]). The pages match them to the words of the current text.
#pragma once

#include <filesystem>
#include <vector>

#include "app.h"
#include "http/http.h"
#include "jobs/whisper_output.h"

namespace quillet {

// Keeps the words found in `recording` (an upload file). Failures are logged, never thrown: the
// transcript itself is not affected.
void keep_word_timings(App& app, const std::filesystem::path& recording,
                       const std::vector<TimedWord>& words);

// Sets `wordTimings` on every recording entry of `doc` whose recording was transcribed, and
// removes it from the others (timings come from the server only).
void attach_word_timings(Db& db, json& doc);

}  // namespace quillet
