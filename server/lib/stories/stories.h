// Stories: public and logged-in lists, reads, create, update, delete.
#pragma once

#include <optional>
#include <string>

#include "handler.h"
#include "stories/story_record.h"

namespace quillet {

struct StoryRow;

// The stored story record (with id, timestamps and ownerName), or nothing for an unknown id.
std::optional<json> find_story(App& app, const std::string& id);

// Fills the row's content columns (and updatedAt, now) from a checked body.
void set_content(StoryRow& row, const StoryContent& content);

void get_public_stories(App& app, const Request& req, Response& res);
void get_public_story(App& app, const Request& req, Response& res);
void get_categories(App& app, const Request& req, Response& res);
void get_admin_stories(App& app, const Request& req, Response& res);
void get_admin_story(App& app, const Request& req, Response& res);
void post_admin_story(App& app, const Request& req, Response& res);
void put_admin_story(App& app, const Request& req, Response& res);
void delete_admin_story(App& app, const Request& req, Response& res);

}  // namespace quillet
