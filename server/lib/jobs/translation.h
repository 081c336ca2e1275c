// Translation of a published story's summary and chapter texts, kept per story version and
// language.
#pragma once

#include <string>

#include "handler.h"

namespace quillet {

// The texts a translation covers: {"summary": plain text, "chapters": {key: plain text}}, only the
// chapter texts a reader is shown (non-empty, includeTranscript not false).
json translation_source(const json& story);

// The prompt asking the AI service to translate `source` into `lang` ("pt", "en" or "it").
std::string translation_prompt(const json& source, const std::string& lang);

// Reads the AI service's answer into a translation record holding only the keys of `source`.
// Throws BadGateway when the answer is not the JSON that was asked for.
json read_translation(const std::string& answer, const json& source);

// POST /api/stories/{id}/translate: {lang} -> {summary, chapters}.
void post_translate_story(App& app, const Request& req, Response& res);

}  // namespace quillet
