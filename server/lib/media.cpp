/*
 * Answers every upload call with HTTP error 501: each function throws before it touches its
 * arguments, so no path or media type is ever returned and no response is filled in.
 */
#include "media.h"

namespace quillet {

std::filesystem::path upload_path(App&, std::string_view) { throw HttpError(501, "Not implemented yet."); }

std::string upload_media_type(const std::filesystem::path&) { throw HttpError(501, "Not implemented yet."); }

void post_upload_recording(App&, const Request&, Response&, const ContentReader&) { throw HttpError(501, "Not implemented yet."); }

void post_upload_photo(App&, const Request&, Response&, const ContentReader&) { throw HttpError(501, "Not implemented yet."); }

void get_upload(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet
