/*
 * Every settings entry point here throws HttpError 501 at once, without reading its arguments or
 * filling in the response.
 */
#include "settings.h"

namespace quillet {

json load_settings(App&) { throw HttpError(501, "Not implemented yet."); }

void get_public_settings(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_admin_settings(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void put_admin_settings(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
