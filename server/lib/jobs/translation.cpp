/*
 * Translates a published story's summary and shown transcripts through an AI service and stores
 * each result for reuse. The request handler reduces the story to a small JSON source, hashes it,
 * and looks for a stored translation with that story id, language and hash before it calls the
 * service. The same source builds the prompt and filters the answer, so chapters that were not
 * sent cannot enter the stored record.
 */
#include "jobs/translation.h"

#include "jobs/gemini.h"
#include "stories/sanitizer.h"
#include "store/translations_store.h"
#include "stories/stories.h"
#include "support/support.h"

namespace quillet {
namespace {

// Null means an unsupported language. The handler rejects it first, because translation_prompt()
// appends the result to a string and must not be given null.
const char* language_name(const std::string& lang) {
  if (lang == "pt") return "Portuguese";
  if (lang == "en") return "English";
  if (lang == "it") return "Italian";
  return nullptr;
}

// A missing field and one of another type both read as empty, so "summary": null counts as no
// summary.
std::string text_of(const json& obj, const char* field) {
  auto it = obj.find(field);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json published_story(App& app, const std::string& id) {
  auto story = find_story(app, id);
  // Unknown and unpublished stories get the same answer, which does not reveal that a draft
  // exists.
  if (!story || text_of(*story, "status") != "published") {
    throw NotFound("Story not found or not yet published.");
  }
  return *story;
}

}  // namespace

json translation_source(const json& story) {
  json chapters = json::object();
  auto recs = story.find("recordings");
  if (recs != story.end() && recs->is_object()) {
    for (const auto& [key, entry] : recs->items()) {
      if (!entry.is_object()) continue;
      // Only a literal false hides a chapter; a missing flag leaves it shown.
      if (entry.contains("includeTranscript") && entry["includeTranscript"] == false) continue;
      std::string text = transcript_plain_text(text_of(entry, "transcript"));
      if (!text.empty()) chapters[key] = text;
    }
  }
  return {{"summary", text_of(story, "summary")}, {"chapters", chapters}};
}

std::string translation_prompt(const json& source, const std::string& lang) {
  return std::string("Translate the texts of this personal life story into ") +
         language_name(lang) +
         ".\nKeep names of people and places as they are, keep the meaning and the teller's voice, "
         "and keep every line break (\\n) where it is. Texts already in that language stay as "
         "they are.\nAnswer with a JSON object of exactly the same shape and keys: \"summary\" "
         "and \"chapters\" (the same chapter keys, each with its translated text). Nothing "
         "else.\n\n" +
         source.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json read_translation(const std::string& answer, const json& source) {
  // With exceptions off, broken JSON gives a discarded value, which fails the object test below
  // just as an array would.
  json doc = json::parse(strip_code_fence(answer), nullptr, false);
  if (!doc.is_object())
    throw BadGateway("The AI service gave a translation that could not be read.");
  json record = {{"summary", text_of(doc, "summary")}, {"chapters", json::object()}};
  auto chapters = doc.find("chapters");
  if (chapters != doc.end() && chapters->is_object()) {
    // Walks the source's keys, not the answer's: for chapters a and b, an answer with a and c
    // yields only a.
    for (const auto& [key, text] : source["chapters"].items()) {
      auto it = chapters->find(key);
      if (it != chapters->end() && it->is_string()) record["chapters"][key] = *it;
    }
  }
  if (source["summary"].get<std::string>().empty()) record["summary"] = "";
  return record;
}

void post_translate_story(App& app, const Request& req, Response& res) {
  json body = parse_json_object(req);
  std::string lang = string_field(body, "lang");
  if (!language_name(lang)) {
    throw BadRequest("Translations are made into Portuguese (pt), English (en) or Italian (it).");
  }
  const std::string id = req.matches[1].str();
  json story = published_story(app, id);
  json source = translation_source(story);
  if (source["summary"].get<std::string>().empty() && source["chapters"].empty()) {
    send_json(res, {{"summary", ""}, {"chapters", json::object()}});
    return;
  }
  // Any change to the texts changes this hash, so an older translation no longer matches.
  const std::string version =
      sha256_hex(source.dump(-1, ' ', false, json::error_handler_t::replace));
  if (auto cached = find_translation(app.store.db(), id, lang, version)) {
    send_json(res, *cached);
    return;
  }
  AiService ai = ai_service(app);
  // An unreadable answer throws here, before anything is saved.
  json record = read_translation(generate_text(ai, translation_prompt(source, lang), true), source);
  save_translation(app.store.db(), id, lang, version, record);
  send_json(res, record);
}

}  // namespace quillet
