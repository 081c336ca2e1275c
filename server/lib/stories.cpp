/*
 * Answers every story operation here with an HttpError of status 501, thrown before the request is
 * read or the response touched.
 */
#include "stories.h"

namespace quillet {

// Throws like the handlers instead of returning an empty optional, so a caller cannot mistake the
// answer for a story that does not exist.
std::optional<json> find_story(App&, const std::string&) { throw HttpError(501, "Not implemented yet."); }

void get_public_stories(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_public_story(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_categories(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_admin_stories(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_admin_story(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void post_admin_story(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void put_admin_story(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void delete_admin_story(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
