/*
 * Answers the translation route with status 501, whatever the request holds.
 */
#include "translation.h"

namespace quillet {

void post_translate_story(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
