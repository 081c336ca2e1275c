// Uploaded media: recordings and photos kept in the media store (DATA_DIR/uploads, or objects of
// an S3 store) and served from /uploads/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "handler.h"

namespace quillet {

// The media type of a stored upload, from its checked extension.
std::string upload_media_type(const std::filesystem::path& file);

// Whether upload `name` is stored. Throws Unavailable when the media store cannot tell.
bool upload_exists(App& app, const std::string& name);
// Removes stored upload `name` (nothing when it is gone already); failures are logged, and the
// sweep tries again later.
void remove_upload(App& app, const std::string& name);

void post_upload_recording(App& app, const Request& req, Response& res, const ContentReader& body);
void post_upload_photo(App& app, const Request& req, Response& res, const ContentReader& body);
void get_upload(App& app, const Request& req, Response& res);

}  // namespace quillet
