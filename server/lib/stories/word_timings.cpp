/*
 * Links transcription to saved stories through the upload's file name: timings are saved under it,
 * and each recording entry finds them again by the name in its URL.
 */
#include "stories/word_timings.h"

#include <iostream>

#include "media/media_format.h"
#include "store/word_timings_store.h"

namespace quillet {

void keep_word_timings(App& app, const std::filesystem::path& recording,
                       const std::vector<TimedWord>& words) {
  // Only the last path component is the key, so it must equal the name that upload_name_from_url
  // gives for the recording's address.
  const std::string name = recording.filename().string();
  try {
    save_word_timings(app.store.db(), name, timed_words_json(words).dump());
  } catch (const std::exception& e) {
    std::cerr << "word timings of " << name << " not kept: " << e.what() << std::endl;
  }
}

void attach_word_timings(Db& db, json& doc) {
  const auto recordings = doc.find("recordings");
  if (recordings == doc.end() || !recordings->is_object()) return;
  for (auto& [key, entry] : recordings->items()) {
    // An entry may be null, meaning no recording; there is nothing to attach.
    if (!entry.is_object()) continue;
    // Erased before the lookup, so an entry whose recording has changed or has no timings does not
    // keep old ones.
    entry.erase("wordTimings");
    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string()) continue;
    const auto name = upload_name_from_url(url->get<std::string>());
    const auto words = name ? word_timings(db, *name) : std::nullopt;
    if (words) entry["wordTimings"] = json::parse(*words, nullptr, false);
  }
}

}  // namespace quillet
