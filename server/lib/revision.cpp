/*
 * Answers text revision requests by throwing a 501 error.
 */
#include "revision.h"

namespace quillet {

void post_revise_text(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
