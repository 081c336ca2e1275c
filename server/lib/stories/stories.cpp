/*
 * Serves stories over HTTP: both lists and the public story come from the answer cache, the other
 * reads straight from the database. A create or update checks the JSON body first, then does its
 * database work in one transaction: word timings are attached, the row is filled from the
 * document, media references are checked, and the row, its media names and its search entry are
 * written. A delete removes upload files only after its transaction has ended.
 */
#include "stories/stories.h"

#include <cctype>
#include <filesystem>
#include <iostream>

#include "http/answer_cache.h"
#include "http/file_cache.h"
#include "accounts/auth.h"
#include "http/gzip.h"
#include "media/media.h"
#include "search/search_store.h"
#include "settings/settings.h"
#include "store/media_store.h"
#include "store/stories_store.h"
#include "stories/story_record.h"
#include "support/support.h"
#include "stories/word_timings.h"

namespace quillet {
namespace {

// The id is the first group captured by the route's pattern, so a route served by these handlers
// needs one.
std::string path_id(const Request& req) {
  return req.matches[1];
}

// In single-user mode the one local user owns every story.
bool owns(const App& app, const User& user, const std::string& owner_name) {
  return app.config.single_user || equals_ignoring_case(user.name, owner_name);
}

// The columns are laid over the parsed document, so id, status, owner and times come from the row
// even if the document holds such keys. `publishedAt` is left out, not null, when the row has no
// publication time.
json record_of(const StoryRow& row) {
  json record = json::parse(row.doc);
  record["id"] = row.id;
  record["status"] = row.status;
  record["ownerName"] = row.owner_name;
  record["updatedAt"] = row.updated_at;
  if (row.published_at) record["publishedAt"] = *row.published_at;
  return record;
}

// Refuses media references that name no upload of the right kind.
void check_media(Db& db, const std::vector<MediaRef>& refs) {
  // The first bad reference throws; both callers run this before writing the row.
  for (const auto& ref : refs) {
    const auto kind = media_kind(db, ref.name);
    if (!kind)
      throw BadRequest("The field \"" + ref.field + "\" names an upload that does not exist.");
    if (*kind != kind_name(ref.kind))
      throw BadRequest("The field \"" + ref.field + "\" must name a " + kind_name(ref.kind) +
                       " upload.");
  }
}

// Keeps order and duplicates: a photo that is also the cover is listed twice.
std::vector<std::string> media_names(const StoryContent& content) {
  std::vector<std::string> names;
  for (const auto& ref : content.media) names.push_back(ref.name);
  return names;
}

// Called only after a create or an owner-checked update, so `isOwner` needs no test here.
json answer_of(const StoryRow& row) {
  json record = record_of(row);
  record["isOwner"] = true;
  return record;
}

// Runs inside the caller's transaction, so the owner check and the write that follows belong
// together. `action` is the verb of the refusal, such as "change".
StoryRow load_owned_story(App& app, const User& user, const std::string& id, const char* action) {
  auto row = load_story(app.store.db(), id);
  if (!row) throw NotFound("This story does not exist.");
  if (!owns(app, user, row->owner_name))
    throw Forbidden(std::string("Only the creator of this story can ") + action + " it.");
  return *row;
}

// The upload name of the application logo, which outlives any story; nothing when the settings
// cannot be read (then no media may be removed).
std::optional<std::string> logo_name(App& app) {
  try {
    const json settings = load_settings(app);
    const auto url = settings.value("appLogoUrl", "");
    return upload_name_from_url(url).value_or("");
  } catch (const std::exception& e) {
    std::cerr << "stories: settings unreadable, keeping the media of deleted stories: " << e.what()
              << std::endl;
    return std::nullopt;
  }
}

void remove_upload_files(App& app, const std::vector<std::string>& names) {
  for (const auto& name : names) remove_upload(app, name);
}

}  // namespace

// Fills the row's content columns from a checked body.
void set_content(StoryRow& row, const StoryContent& content) {
  const json& doc = content.doc;
  row.status = content.status();
  row.story_name = doc.value("storyName", "");
  row.user_name = doc.value("userName", "");
  row.place = doc.value("place", "");
  row.category = doc.value("category", "");
  row.start_date = doc.value("startDate", "");
  // The document is serialized here, so whatever is to be stored, word timings included, must be
  // in it before this call. The columns above repeat some of its fields, with "" for an absent
  // one.
  row.doc = doc.dump();
  row.updated_at = now_iso();
}

std::optional<json> find_story(App& app, const std::string& id) {
  const auto row = load_story(app.store.db(), id);
  if (!row) return std::nullopt;
  return record_of(*row);
}

void get_public_stories(App& app, const Request& req, Response& res) {
  send_cached(req, res, answer_cache().public_list(app.store));
}

void get_public_story(App& app, const Request& req, Response& res) {
  // An unknown id and a draft give the same empty result, so the 404 does not reveal that a draft
  // exists.
  const auto text = answer_cache().story(app.store, path_id(req),
                                         [&req](Db& db) -> std::optional<std::string> {
    const auto row = load_story(db, path_id(req));
    if (!row || row->status != "published") return std::nullopt;
    // Invalid UTF-8 becomes the replacement character; with the default handler dump would throw
    // instead.
    return record_of(*row).dump(-1, ' ', false, json::error_handler_t::replace);
  });
  if (!text) throw NotFound("This story does not exist or is not published.");
  send_cached(req, res, text);
}

void get_categories(App& app, const Request& req, Response& res) {
  require_user(app, req);
  send_json(res, story_categories(app.store.db()));
}

void get_admin_stories(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  send_cached(req, res, answer_cache().admin_list(app.store, user.name, app.config.single_user));
}

void get_admin_story(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  const auto row = load_story(app.store.db(), path_id(req));
  if (!row) throw NotFound("This story does not exist.");
  json record = record_of(*row);
  // Reading is not limited to the owner; the flag tells the client whether this user may change
  // the story.
  record["isOwner"] = owns(app, user, row->owner_name);
  send_json(res, record);
}

void post_admin_story(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  StoryContent content = read_story_body(parse_json_body(req));
  Db& db = app.store.db();
  const StoryRow row = in_transaction(db, [&] {
    attach_word_timings(db, content.doc);  // the same on every run
    StoryRow row;
    row.id = random_id();
    row.owner_name = user.name;
    set_content(row, content);
    // Needs the time that set_content has just set, so that creation, update and first publication
    // of a new story carry the same instant.
    row.created_at = row.updated_at;
    if (row.status == "published") row.published_at = row.updated_at;
    check_media(db, content.media);
    insert_story(db, row);
    set_story_media(db, row.id, media_names(content));
    index_story(db, row.id, content.doc);
    return row;
  });
  send_json(res, answer_of(row), 201);
}

void put_admin_story(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  StoryContent content = read_story_body(parse_json_body(req));
  Db& db = app.store.db();
  const StoryRow row = in_transaction(db, [&] {
    StoryRow row = load_owned_story(app, user, path_id(req), "change");
    attach_word_timings(db, content.doc);  // the same on every run
    // The new document replaces the old one whole: a field missing from the body is gone after the
    // save. Id, owner and creation time stay as loaded.
    set_content(row, content);
    // Only the first publication sets the time. A story published on Monday, saved as a draft on
    // Tuesday and published again on Wednesday keeps Monday.
    if (row.status == "published" && !row.published_at) row.published_at = row.updated_at;
    check_media(db, content.media);
    update_story(db, row);
    set_story_media(db, row.id, media_names(content));
    index_story(db, row.id, content.doc);
    return row;
  });
  send_json(res, answer_of(row));
}

void delete_admin_story(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  const auto logo = logo_name(app);
  Db& db = app.store.db();
  const auto removed = in_transaction(db, [&] {
    const StoryRow row = load_owned_story(app, user, path_id(req), "delete");
    // The names are collected while the story still exists; after the delete they are the
    // candidates for removal, and this story should no longer count as a user of them.
    const auto names = story_media(db, row.id);
    delete_story(db, row.id);
    return logo ? forget_unreferenced_media(db, names, *logo) : std::vector<std::string>{};
  });
  // Files cannot be rolled back, so they go only once the transaction has succeeded.
  remove_upload_files(app, removed);
  send_json(res, json::object());
}

}  // namespace quillet
