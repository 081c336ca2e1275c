// Uploaded media: recordings and photos stored under DATA_DIR/uploads and served from /uploads/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "handler.h"

namespace quillet {

// The file behind an upload URL of this server ("/uploads/NAME"); throws BadRequest for any other
// URL and NotFound when the file does not exist.
std::filesystem::path upload_path(App& app, std::string_view url);
// The media type of a stored upload, from its checked extension.
std::string upload_media_type(const std::filesystem::path& file);

void post_upload_recording(App& app, const Request& req, Response& res, const ContentReader& body);
void post_upload_photo(App& app, const Request& req, Response& res, const ContentReader& body);
void get_upload(App& app, const Request& req, Response& res);

}  // namespace quillet
