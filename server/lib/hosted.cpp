/*
 * Answers the upload by throwing an HttpError 501, without reading the request.
 */
#include "hosted.h"

namespace quillet {

void post_upload_to_hosted(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
