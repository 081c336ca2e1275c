/*
 * Answers a request to revise a chapter and returns the new HTML without storing it.
 * post_revise_text checks the user and the input, settles the style, and sends the sanitized text
 * inside a prompt to the AI service. The answer loses its code fence and is sanitized again,
 * because a model may ignore the rules it was given. The style table serves both the check of
 * preset names and the prompt, so the two accept the same names.
 */
#include "jobs/revision.h"

#include <algorithm>
#include <array>
#include <utility>

#include "accounts/auth.h"
#include "jobs/gemini.h"
#include "stories/sanitizer.h"
#include "settings/settings.h"

namespace quillet {
namespace {

// Limits count bytes, not characters: an accented letter in UTF-8 takes two or more.
constexpr size_t kMaxTextBytes = 200'000;
constexpr size_t kMaxInstructionBytes = 2'000;

// The first entry is the fallback in revision_prompt. The names are repeated by hand in the error
// message of post_revise_text, so a new style has to be added there too.
constexpr std::array<std::pair<const char*, const char*>, 4> kStyles = {{
    {"natural",
     "Make it read naturally and warmly, like a person telling their own story aloud: smooth the "
     "flow, remove false starts, repetitions and filler words, keep the teller's voice and "
     "expressions."},
    {"professional",
     "Make it clear, concise and professional: tidy the sentences, remove filler and repetition, "
     "keep a friendly but businesslike tone."},
    {"executive",
     "Make it polished and executive: crisp, confident sentences, well-organised paragraphs, no "
     "filler, suitable for a published memoir."},
    {"formal",
     "Make it formal and scholarly: careful, precise language and complete sentences, with a "
     "measured and respectful tone."},
}};

constexpr const char* kRules =
    "You revise a chapter of a personal life story that was told aloud and transcribed.\n"
    "Rules:\n"
    "- Keep every fact, name, place, date and event exactly as told; invent nothing and leave "
    "nothing out.\n"
    "- Write in the same language as the text; do not translate.\n"
    "- Keep it in the first person if the teller speaks in the first person.\n"
    "- Answer with the revised text only, as a simple HTML fragment using only <p>, <br>, <b>, "
    "<i>, <u>, <ul>, <ol> and <li>, without attributes, without any explanation and without "
    "code fences.\n";

}  // namespace

bool is_revision_preset(const std::string& preset) {
  for (const auto& [name, text] : kStyles) {
    if (preset == name) return true;
  }
  return false;
}

std::string revision_prompt(const std::string& html, const std::string& preset,
                            const std::string& custom_prompt) {
  // An unknown or empty preset keeps the first style, so this function never rejects one.
  std::string style = kStyles[0].second;
  for (const auto& [name, text] : kStyles) {
    if (preset == name) style = text;
  }
  std::string prompt = std::string(kRules) + "Style: " + style + "\n";
  if (!custom_prompt.empty()) {
    prompt += "The teller also asks for this (follow it as long as the rules above hold):\n" +
              custom_prompt + "\n";
  }
  return prompt + "\nText to revise:\n" + html + "\n";
}

void post_revise_text(App& app, const Request& req, Response& res) {
  require_user(app, req);
  json body = parse_json_object(req);
  std::string text = string_field(body, "text");
  std::string preset = string_field(body, "preset");
  std::string custom = string_field(body, "customPrompt");
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw BadRequest("There is no text to revise yet.");
  }
  if (text.size() > kMaxTextBytes)
    throw PayloadTooLarge("This text is too long to revise at once.");
  if (custom.size() > kMaxInstructionBytes) throw BadRequest("The instruction is too long.");
  // An unknown style in the request is refused, while an unknown stored one falls back to
  // "natural" below.
  if (!preset.empty() && !is_revision_preset(preset)) {
    throw BadRequest("Unknown revision style: " + preset +
                     ". Choose natural, professional, executive or formal.");
  }
  AiService ai = ai_service(app);
  if (preset.empty()) {
    json stored = load_settings(app)["aiPromptPreset"];
    // is_string must come first: converting another JSON type to a string would throw. A missing
    // setting reads as null and gives "natural".
    preset =
        stored.is_string() && is_revision_preset(stored) ? stored.get<std::string>() : "natural";
  }
  std::string answer = strip_code_fence(
      generate_text(ai, revision_prompt(sanitize_transcript(text), preset, custom)));
  std::string revised = sanitize_transcript(answer);
  // For a blank answer find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
  // erased.
  revised.erase(revised.find_last_not_of(" \t\r\n") + 1);
  // The min turns npos into the size, which is 0 by then. For " <p>a</p>\n" the line above cuts
  // from 9 and this one removes 1 character.
  revised.erase(0, std::min(revised.size(), revised.find_first_not_of(" \t\r\n")));
  // Looks at the text without markup, so tags alone do not pass as a revision.
  if (transcript_plain_text(revised).empty()) {
    throw BadGateway("The AI service gave an empty revision; the text was left unchanged.");
  }
  send_json(res, {{"revisedHtml", revised}});
}

}  // namespace quillet
