// The media formats the server accepts, recognised by their first bytes, and the names it gives
// stored uploads ("RANDOM.EXT", served as "/uploads/RANDOM.EXT").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

enum class MediaKind { kRecording, kPhoto };

struct MediaFormat {
  const char* extension;  // without the dot: "webm", "jpg", ...
  const char* mime;       // the media type the file is served with
  MediaKind kind;
};

// How many leading bytes `sniff_format` needs to decide.
inline constexpr size_t kSniffBytes = 64;

// The accepted format of `kind` that `head` (a file's first bytes) starts with, or nothing.
std::optional<MediaFormat> sniff_format(MediaKind kind, std::string_view head);

// The format of a stored upload name, or nothing when `name` is not of the server's own form.
std::optional<MediaFormat> stored_name_format(std::string_view name);

// The stored upload name behind a URL "/uploads/NAME", or nothing for any other URL.
std::optional<std::string> upload_name_from_url(std::string_view url);

// "/uploads/" + name.
std::string upload_url(std::string_view name);

// A new random name with the format's extension.
std::string new_upload_name(const MediaFormat& format);

// "recording" or "photo", as stored in the media table.
const char* kind_name(MediaKind kind);

}  // namespace quillet
