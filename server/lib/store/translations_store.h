// Stored translations: one record per story and language, valid for one version of its texts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

// The stored translation of `story_id` into `lang` made from texts of `version`, or nothing.
std::optional<nlohmann::json> find_translation(Db& db, const std::string& story_id,
                                               const std::string& lang, const std::string& version);

// Stores (replacing any older one) the translation of `story_id` into `lang` for `version`.
void save_translation(Db& db, const std::string& story_id, const std::string& lang,
                      const std::string& version, const nlohmann::json& doc);

struct StoredTranslation {
  std::string lang;
  std::string version;
  nlohmann::json doc;
};

// Every stored translation of `story_id`, by language.
std::vector<StoredTranslation> story_translations(Db& db, const std::string& story_id);

}  // namespace quillet
