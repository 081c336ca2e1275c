// Translation of a published story's summary and chapter texts, kept per story version and language.
#pragma once

#include "handler.h"

namespace quillet {

void post_translate_story(App& app, const Request& req, Response& res);

}  // namespace quillet
