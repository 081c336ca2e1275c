// Upload of a published story to the hosted edition (another quillet-server in multi-user mode):
// log in there, upload the included recordings and the photos, create or update the story.
#pragma once

#include <functional>

#include "handler.h"

namespace quillet {

// The story as the hosted edition receives it: published, recordings whose `includeAudio` is false
// and texts whose `includeTranscript` is false left out, media addresses put through `remote_url`.
json hosted_story_body(const json& story,
                       const std::function<std::string(const std::string&, bool)>& remote_url);

// POST /api/admin/stories/{id}/upload-to-hosted -> {url}.
void post_upload_to_hosted(App& app, const Request& req, Response& res);

}  // namespace quillet
