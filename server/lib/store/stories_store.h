// SQL of the stories and story_media tables. The summary fields live in their own columns so the
// lists never parse a story's document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

struct StoryRow {
  std::string id;
  std::string owner_name;
  std::string status;
  std::string story_name;
  std::string user_name;
  std::string place;
  std::string category;
  std::string start_date;
  std::optional<std::string> published_at;
  std::string updated_at;
  std::string created_at;
  std::string doc;  // the stored content as JSON text (no id, timestamps or owner)
};

std::optional<StoryRow> load_story(Db& db, const std::string& id);
void insert_story(Db& db, const StoryRow& row);
// Replaces everything but the owner and the creation time.
void update_story(Db& db, const StoryRow& row);
// Removes the story; its media references, translations and hosted copy go with it.
void delete_story(Db& db, const std::string& id);

// Replaces the set of upload names the story refers to.
void set_story_media(Db& db, const std::string& id, const std::vector<std::string>& names);
std::vector<std::string> story_media(Db& db, const std::string& id);

// JSON array text of the public summaries of every published story; `size_hint` (the size of an
// earlier answer) saves growing the text step by step.
std::string public_summaries_json(Db& db, size_t size_hint = 0);
// JSON array text of every story's summary; `isOwner` compares the owner with `viewer`
// (without regard to case, like account names), or is always true when `owns_all`.
std::string admin_summaries_json(Db& db, const std::string& viewer, bool owns_all,
                                 size_t size_hint = 0);
// The distinct non-empty categories of all stories.
std::vector<std::string> story_categories(Db& db);

}  // namespace quillet
