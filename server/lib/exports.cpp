/*
 * Both handlers throw a 501 HttpError without reading the request or writing a response.
 */
#include "exports.h"

namespace quillet {

void get_export_html(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_export_pdf(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
