/*
 * Turns a backup plan into JSON text for a database row and rebuilds it when its download arrives.
 * Storing overwrites the account's row and taking deletes it, so an id is good for one download
 * and only until the next backup is prepared. The row holds no media bytes, just each file's name,
 * checksum, stamp and size.
 */
#include "backups/prepared_rows.h"

#include "objects/object_store.h"
#include "store/pg/pg_per_thread.h"

namespace quillet {
namespace {

json media_json(const BackupMedia& m) {
  return {{"name", m.name}, {"sha256", m.sha256}, {"stamp", m.stamp}, {"size", m.size}};
}

BackupMedia media_from(const json& j) {
  return {j.at("name").get<std::string>(), j.at("sha256").get<std::string>(),
          j.at("stamp").get<std::string>(), j.at("size").get<std::uint64_t>()};
}

}  // namespace

// Leaves out `media_copies`, a pointer that means nothing in another process. A field added to the
// plan must be written here and read in plan_from_text, or it is lost on the way.
std::string plan_text(const BackupPlan& plan) {
  json media = json::array();
  for (const auto& m : plan.media) media.push_back(media_json(m));
  return json{{"stories", plan.stories},       {"media", media},
              {"translations", plan.translations}, {"hosted", plan.hosted},
              {"words", plan.words},           {"changed", plan.changed},
              {"missing", plan.missing},       {"users", plan.users},
              {"settings", plan.settings},     {"questions", plan.questions},
              {"lang", plan.lang},             {"mediaDir", plan.media_dir.string()}}
      .dump();
}

// Each key is read with at(), so text lacking one throws instead of giving a plan with a part
// missing.
BackupPlan plan_from_text(const std::string& text) {
  const json j = json::parse(text);
  BackupPlan plan;
  plan.stories = j.at("stories").get<std::vector<json>>();
  for (const auto& m : j.at("media")) plan.media.push_back(media_from(m));
  plan.translations = j.at("translations").get<std::map<std::string, json>>();
  plan.hosted = j.at("hosted").get<std::map<std::string, json>>();
  plan.words = j.at("words").get<std::map<std::string, std::string>>();
  plan.changed = j.at("changed").get<std::vector<std::string>>();
  plan.missing = j.at("missing").get<std::vector<std::string>>();
  plan.users = j.at("users").get<std::map<std::string, std::vector<std::string>>>();
  plan.settings = j.at("settings");
  plan.questions = j.at("questions");
  plan.lang = j.at("lang").get<std::string>();
  plan.media_dir = j.at("mediaDir").get<std::string>();
  return plan;
}

void keep_prepared_backup(App& app, const std::string& owner_key, const StoredPlan& prepared) {
  pg::thread_connection(app.config.database_url)
      .prepared("INSERT INTO prepared_backups (owner_key, id, plan, size) VALUES ($1, $2, $3, $4)"
                " ON CONFLICT (owner_key) DO UPDATE SET id = $2, plan = $3, size = $4,"
                " created_at = now()",
                {owner_key, prepared.id, plan_text(*prepared.plan),
                 static_cast<std::int64_t>(prepared.size)});
}

std::optional<StoredPlan> take_prepared_backup(App& app, const std::string& owner_key,
                                               const std::string& id) {
  // DELETE with RETURNING finds, removes and reads the row in one statement, so of two downloads
  // arriving together just one gets the plan.
  const pg::Result row = pg::thread_connection(app.config.database_url)
                             .prepared("DELETE FROM prepared_backups WHERE owner_key = $1 AND id = $2"
                                       " RETURNING plan, size",
                                       {owner_key, id});
  if (row.rows() == 0) return std::nullopt;
  auto plan = std::make_shared<BackupPlan>(plan_from_text(row.text(0, 0)));
  // The name only probes the kind of store: no path back means the media are not local files, so
  // the folder named in the row may be out of reach and the copies are made again.
  if (!app.media->local_file("probe")) copy_planned_media(app, *plan);
  return StoredPlan{id, std::move(plan), static_cast<std::uint64_t>(row.int64(0, 1))};
}

}  // namespace quillet
