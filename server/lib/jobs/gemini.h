// The Gemini AI service (generateContent over HTTPS): the key travels in a request header only.
#pragma once

#include <string>

#include "app.h"

namespace quillet {

struct AiService {
  std::string base_url;  // e.g. https://generativelanguage.googleapis.com
  std::string model;     // e.g. gemini-2.0-flash
  std::string api_key;   // never logged, never put in a URL
};

// The service as this server reaches it: the stored `geminiApiKey`, else the server's configured
// key. Throws BadRequest asking to add a key in Settings when there is none.
AiService ai_service(App& app);

// The model's text answer to `prompt` (all text parts of the first candidate, joined). With
// `json_answer` the model is asked for a JSON document. Throws Unavailable when the service cannot
// be reached in time and BadGateway carrying the service's own message when it refuses.
std::string generate_text(const AiService& ai, const std::string& prompt, bool json_answer = false);

// Removes a Markdown code fence (```html ... ```) that models like to wrap answers in.
std::string strip_code_fence(std::string text);

}  // namespace quillet
