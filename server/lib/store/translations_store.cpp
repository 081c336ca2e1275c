/*
 * Stores translations as JSON text and parses them on the way out, treating a row that does not
 * hold a JSON object as if it were absent.
 */
#include "store/translations_store.h"

namespace quillet {

std::optional<nlohmann::json> find_translation(Db& db, const std::string& story_id,
                                               const std::string& lang,
                                               const std::string& version) {
  // A translation made from other texts does not match on version and counts as not found, though
  // its row stays until a save replaces it.
  Stmt st(db, "SELECT doc FROM translations WHERE story_id = ?1 AND lang = ?2 AND version = ?3");
  st.bind(1, story_id).bind(2, lang).bind(3, version);
  if (!st.step()) return std::nullopt;
  auto doc = nlohmann::json::parse(st.text(0), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

void save_translation(Db& db, const std::string& story_id, const std::string& lang,
                      const std::string& version, const nlohmann::json& doc) {
  // The conflict key leaves out the version, so saving "v2" after "v1" overwrites the one row for
  // that language.
  Stmt st(
      db,
      "INSERT INTO translations (story_id, lang, version, doc) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (story_id, lang) DO UPDATE SET version = excluded.version, doc = excluded.doc");
  st.bind(1, story_id).bind(2, lang).bind(3, version).bind(4, doc.dump());
  st.run();
}

std::vector<StoredTranslation> story_translations(Db& db, const std::string& story_id) {
  Stmt st(db, "SELECT lang, version, doc FROM translations WHERE story_id = ? ORDER BY lang");
  st.bind(1, story_id);
  std::vector<StoredTranslation> out;
  while (st.step()) {
    auto doc = nlohmann::json::parse(st.text(2), nullptr, false);
    // Versions are not filtered here: the caller gets outdated translations too and can tell them
    // by `version`.
    if (doc.is_object()) out.push_back({st.text(0), st.text(1), std::move(doc)});
  }
  return out;
}

}  // namespace quillet
