/*
 * Checks a story body and copies its known fields into a new document, collecting the uploads it
 * names in a media list. Control runs from the status through the texts, chapters and recordings
 * to the labels, and the first wrong value ends it with a BadRequest carrying the field's path.
 * Missing and null optional parts are left out of the result.
 */
#include "story_record.h"

namespace quillet {
namespace {

// Both lists are allowlists: a text field not named in them does not reach the document.
constexpr const char* kTextFields[] = {"userName", "storyName", "place",  "category",
                                       "summary",  "startDate", "endDate"};
constexpr const char* kChapterTextFields[] = {"label", "place", "startDate", "endDate"};

[[noreturn]] void refuse(const std::string& field, const std::string& what) {
  throw BadRequest("The field \"" + field + "\" " + what);
}

// Builds paths step by step: "chapters[0]" and "place" give "chapters[0].place", while an empty
// parent gives just "place".
std::string join(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

// Copies `from[name]` into `to` when present and text; null counts as absent.
void copy_text(const json& from, json& to, const char* name, const std::string& parent) {
  const auto it = from.find(name);
  if (it == from.end() || it->is_null()) return;
  if (!it->is_string()) refuse(join(parent, name), "must be text.");
  // The text is copied unchanged, an empty one included.
  to[name] = *it;
}

void copy_bool(const json& from, json& to, const char* name, const std::string& parent) {
  const auto it = from.find(name);
  if (it == from.end() || it->is_null()) return;
  // Numbers and texts such as "true" are not converted.
  if (!it->is_boolean()) refuse(join(parent, name), "must be true or false.");
  to[name] = *it;
}

// An upload URL of this server, recorded as a reference of `kind`.
void read_media_url(const json& value, MediaKind kind, const std::string& field,
                    std::vector<MediaRef>& media) {
  if (!value.is_string()) refuse(field, "must be the address of an upload.");
  const auto name = upload_name_from_url(value.get<std::string>());
  if (!name) refuse(field, "must be the address of a file uploaded to this server (/uploads/...).");
  // Only the address's form has been checked here; the reference carries the expected kind for
  // whoever looks the upload up.
  media.push_back({*name, kind, field});
}

json read_chapter(const json& in, const std::string& field) {
  if (!in.is_object()) refuse(field, "must be a chapter object.");
  json out = json::object();
  const auto key = in.find("key");
  // The order of the tests matters: get<std::string>() throws a JSON type error on a non-text, so
  // is_string() must come first.
  if (key == in.end() || !key->is_string() || key->get<std::string>().empty())
    refuse(field + ".key", "must be a non-empty text.");
  out["key"] = *key;
  for (const char* name : kChapterTextFields) copy_text(in, out, name, field);
  copy_bool(in, out, "required", field);
  return out;
}

json read_photos(const json& in, const std::string& field, std::vector<MediaRef>& media) {
  if (!in.is_array()) refuse(field, "must be a list of photo addresses.");
  // The limit is inclusive: exactly kMaxPhotos photos pass, one more is refused.
  if (in.size() > kMaxPhotos)
    refuse(field, "holds more than " + std::to_string(kMaxPhotos) + " photos.");
  for (size_t i = 0; i < in.size(); ++i)
    read_media_url(in[i], MediaKind::kPhoto, field + "[" + std::to_string(i) + "]", media);
  // Returned as sent, since each element has passed read_media_url.
  return in;
}

json read_recording(const json& in, const std::string& field, std::vector<MediaRef>& media) {
  // A null entry stays null in the document and adds no reference.
  if (in.is_null()) return nullptr;
  if (!in.is_object()) refuse(field, "must be a recording entry or null.");
  json out = json::object();
  if (const auto url = in.find("url"); url != in.end()) {
    // An empty address is "no recording", like null.
    if (!url->is_null() && !(url->is_string() && url->get<std::string>().empty()))
      read_media_url(*url, MediaKind::kRecording, field + ".url", media);
    // Reached for null and "" too, so the entry shows that the address was sent, though no upload
    // is recorded for it.
    out["url"] = *url;
  }
  copy_text(in, out, "transcript", field);
  copy_bool(in, out, "includeAudio", field);
  copy_bool(in, out, "includeTranscript", field);
  if (const auto photos = in.find("photos"); photos != in.end() && !photos->is_null())
    out["photos"] = read_photos(*photos, field + ".photos", media);
  // Keys not copied above are lost, so a new recording field must be added here to be stored.
  return out;
}

json read_status(const json& body) {
  const auto it = body.find("status");
  // The status has no default: absent, null and unknown values are all refused.
  if (it == body.end() || !it->is_string() || (*it != "draft" && *it != "published"))
    refuse("status", "must be \"draft\" or \"published\".");
  return *it;
}

}  // namespace

StoryContent read_story_body(const json& body) {
  if (!body.is_object()) throw BadRequest("The story must be a JSON object.");
  StoryContent story{json::object(), {}};
  json& doc = story.doc;
  doc["status"] = read_status(body);
  for (const char* name : kTextFields) copy_text(body, doc, name, "");

  if (const auto it = body.find("chapters"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) refuse("chapters", "must be a list of chapters.");
    json chapters = json::array();
    for (size_t i = 0; i < it->size(); ++i)
      chapters.push_back(read_chapter((*it)[i], "chapters[" + std::to_string(i) + "]"));
    // Assigned only once every chapter has passed, and moved to spare a deep copy.
    doc["chapters"] = std::move(chapters);
  }
  if (const auto it = body.find("recordings"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) refuse("recordings", "must be an object of recording entries.");
    json recordings = json::object();
    // The chapter key becomes part of the path, as in "recordings.intro.url".
    for (const auto& [key, entry] : it->items())
      recordings[key] = read_recording(entry, "recordings." + key, story.media);
    doc["recordings"] = std::move(recordings);
  }
  if (const auto it = body.find("recordingLabels"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) refuse("recordingLabels", "must be an object of titles.");
    for (const auto& [key, label] : it->items())
      if (!label.is_string()) refuse("recordingLabels." + key, "must be text.");
    // The object holds nothing but texts at this point, so it is copied whole.
    doc["recordingLabels"] = *it;
  }
  return story;
}

}  // namespace quillet
