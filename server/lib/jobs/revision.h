// AI revision of a chapter's text in one of four styles or after a free instruction.
#pragma once

#include <string>

#include "handler.h"

namespace quillet {

// The revision styles, in the order the settings page lists them.
bool is_revision_preset(const std::string& preset);

// The prompt sent to the AI service for `html` in `preset` style, plus the user's extra
// instruction when `custom_prompt` is not empty.
std::string revision_prompt(const std::string& html, const std::string& preset,
                            const std::string& custom_prompt);

// POST /api/admin/revise-text: {text, preset?, customPrompt?} -> {revisedHtml}.
void post_revise_text(App& app, const Request& req, Response& res);

}  // namespace quillet
