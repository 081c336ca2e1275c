/*
 * Answers every request for a public file with a 501 error.
 */
#include "static_files.h"

namespace quillet {

void get_public_file(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
