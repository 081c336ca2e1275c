/*
 * Turns a typed query into a JSON array of matching stories, in the order the search returns them.
 * The login decides both whether drafts are searched and how many fields each hit shows.
 */
#include "search/search_api.h"

#include "accounts/auth.h"
#include "search/search_store.h"
#include "support/support.h"
#include "search/search_text.h"

namespace quillet {
namespace {

// The most stories one answer lists.
constexpr int kMaxResults = 50;

json hit_json(const SearchHit& hit, const std::optional<User>& user, bool single_user) {
  json out = {{"id", hit.id},
              {"storyName", hit.story_name},
              {"userName", hit.user_name},
              {"place", hit.place},
              {"category", hit.category},
              {"startDate", hit.start_date},
              {"snippet", snippet_html(hit.snippet)}};
  if (hit.published_at) out["publishedAt"] = *hit.published_at;
  // Visitors get the fields above; status, owner and update time are for logged-in accounts.
  if (!user) return out;
  out["status"] = hit.status;
  out["ownerName"] = hit.owner_name;
  out["updatedAt"] = hit.updated_at;
  out["isOwner"] = single_user || equals_ignoring_case(user->name, hit.owner_name);
  return out;
}

}  // namespace

void get_search(App& app, const Request& req, Response& res) {
  const std::optional<User> user = current_user(app, req);
  const std::string typed = req.get_param_value("q");
  // Without a login this is false whatever the scope. A logged-in user gets drafts unless scope is
  // exactly "published".
  const bool drafts_too = user.has_value() && req.get_param_value("scope") != "published";
  // Starting from an array makes a search without hits answer [] rather than null.
  json answer = json::array();
  for (const auto& hit : search_stories(app.store.db(), typed, drafts_too, kMaxResults))
    answer.push_back(hit_json(hit, user, app.config.single_user));
  send_json(res, answer);
}

}  // namespace quillet
