// The story record as clients send it: checked field by field and reduced to the stored shape.
#pragma once

#include <string>
#include <vector>

#include "http/http.h"
#include "media/media_format.h"

namespace quillet {

// An upload that a story refers to, and the field that names it (for error messages).
struct MediaRef {
  std::string name;
  MediaKind kind;
  std::string field;
};

// A checked story body: the content to store (without id, timestamps and ownership) and the
// uploads it refers to.
struct StoryContent {
  json doc;
  std::vector<MediaRef> media;
  std::string status() const { return doc.value("status", ""); }
};

// Checks a POST/PUT body and keeps only the fields of the story record; server-made fields
// (`id`, `publishedAt`, `updatedAt`, `ownerName`, `isOwner`) are ignored. Throws BadRequest naming
// the first field of a wrong type or value, or a media URL that is not an upload of this server.
StoryContent read_story_body(const json& body);

// The most photos a chapter holds.
inline constexpr size_t kMaxPhotos = 4;

}  // namespace quillet
