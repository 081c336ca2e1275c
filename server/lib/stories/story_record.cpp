/*
 * Turns a client's JSON body into the document to store by copying known fields into a fresh
 * object, so unknown keys fall away without an error. Each reader gets the path of its field, such
 * as "chapters[2].place", and the first problem throws a BadRequest that names it. Upload
 * addresses are also collected in one media list on the way; whether those uploads exist is left
 * to the caller, since nothing here touches the database.
 */
#include "stories/story_record.h"

#include "stories/field_text.h"

namespace quillet {
namespace {

// A field to copy and its limit, counted in characters and not bytes.
struct TextField {
  const char* name;
  size_t max_chars;
};

// These tables decide what is stored: a text field of the body that is not listed here is dropped
// silently.
constexpr TextField kTextFields[] = {
    {"userName", kMaxNameChars},      {"storyName", kMaxNameChars}, {"place", kMaxNameChars},
    {"category", kMaxNameChars},      {"summary", kMaxSummaryChars}, {"startDate", kMaxDateChars},
    {"endDate", kMaxDateChars}};
constexpr TextField kChapterTextFields[] = {{"label", kMaxNameChars},
                                            {"question", kMaxNameChars},
                                            {"place", kMaxNameChars},
                                            {"startDate", kMaxDateChars},
                                            {"endDate", kMaxDateChars}};

// `what` continues the sentence begun by the field name, so reasons passed in start with a verb.
[[noreturn]] void refuse(const std::string& field, const std::string& what) {
  throw BadRequest("The field \"" + field + "\" " + what);
}

// An empty parent means the top level of the body, where the key stands alone without a dot.
std::string join(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

// The text to store for `value`: control characters dropped, refused when over `max_chars`.
std::string checked_text(const std::string& value, size_t max_chars, const std::string& field) {
  // With a limit of 10, four characters of three bytes each make 12 bytes: they are counted, found
  // to be 4 and accepted. A text of 10 bytes or fewer cannot exceed the limit and skips the count.
  if (value.size() > max_chars) {  // bytes >= characters: only long texts are counted
    const size_t n = char_count(value);
    if (n > max_chars) refuse(field, too_long_reason(max_chars, n));
  }
  // The limit was applied to the text as sent, so control characters count towards it although
  // they are dropped here.
  return has_control_chars(value) ? without_control_chars(value) : value;
}

// Copies `from[f.name]` into `to` when present and text; null counts as absent.
void copy_text(const json& from, json& to, const TextField& f, const std::string& parent) {
  // An absent field adds no key to `to`, so readers of the document must supply their own default.
  const auto it = from.find(f.name);
  if (it == from.end() || it->is_null()) return;
  const std::string field = join(parent, f.name);
  if (!it->is_string()) refuse(field, "must be text.");
  to[f.name] = checked_text(it->get_ref<const std::string&>(), f.max_chars, field);
}

// What is wrong with a chapter key ("" when nothing): keys are short texts without control
// characters, as the editor makes them.
std::string key_problem(const std::string& key) {
  // Keys are refused where texts are cleaned: a silently altered key would no longer match the
  // same key used in the other parts of the story.
  if (key.size() > kMaxKeyChars && char_count(key) > kMaxKeyChars)
    return too_long_reason(kMaxKeyChars, char_count(key));
  if (has_control_chars(key)) return "may not hold control characters.";
  return "";
}

// Refuses a key of the object `field` (recordings, recordingLabels) that is not a chapter key.
void check_object_key(const std::string& key, const std::string& field) {
  // The reason is put after "has a chapter key that", so it must read well there and also directly
  // after a field name, as read_chapter uses it.
  if (const auto why = key_problem(key); !why.empty())
    refuse(field, "has a chapter key that " + why);
}

// Works for lists and objects alike, as size() counts the elements of either. It runs before the
// entries are read, so an oversized body is refused early.
void check_count(const json& list, const std::string& field) {
  if (list.size() > kMaxChapterCount)
    refuse(field, "may hold at most " + std::to_string(kMaxChapterCount) + " chapters.");
}

// Only real JSON booleans pass; 0, 1 and "true" are refused.
void copy_bool(const json& from, json& to, const char* name, const std::string& parent) {
  const auto it = from.find(name);
  if (it == from.end() || it->is_null()) return;
  if (!it->is_boolean()) refuse(join(parent, name), "must be true or false.");
  to[name] = *it;
}

// An upload URL of this server, recorded as a reference of `kind`.
void read_media_url(const json& value, MediaKind kind, const std::string& field,
                    std::vector<MediaRef>& media) {
  if (!value.is_string()) refuse(field, "must be the address of an upload.");
  const auto name = upload_name_from_url(value.get<std::string>());
  if (!name) refuse(field, "must be the address of a file uploaded to this server (/uploads/...).");
  // The field is kept with the name so that a later check of the upload's existence and kind can
  // still say where the address stood.
  media.push_back({*name, kind, field});
}

json read_chapter(const json& in, const std::string& field) {
  if (!in.is_object()) refuse(field, "must be a chapter object.");
  json out = json::object();
  const auto key = in.find("key");
  if (key == in.end() || !key->is_string()) refuse(field + ".key", "must be a non-empty text.");
  // A reference into the input, valid because `in` is not changed while it is used.
  const std::string& k = key->get_ref<const std::string&>();
  if (k.empty()) refuse(field + ".key", "must be a non-empty text.");
  if (const auto why = key_problem(k); !why.empty()) refuse(field + ".key", why);
  out["key"] = *key;
  for (const TextField& f : kChapterTextFields) copy_text(in, out, f, field);
  copy_bool(in, out, "required", field);
  return out;
}

json read_photos(const json& in, const std::string& field, std::vector<MediaRef>& media) {
  if (!in.is_array()) refuse(field, "must be a list of photo addresses.");
  // The count is tested first, so a list that is too long adds no references. An empty list passes
  // and is stored as an empty list.
  if (in.size() > kMaxPhotos)
    refuse(field, "holds more than " + std::to_string(kMaxPhotos) + " photos.");
  for (size_t i = 0; i < in.size(); ++i)
    read_media_url(in[i], MediaKind::kPhoto, field + "[" + std::to_string(i) + "]", media);
  // Every element has been checked as an upload address by now, so the list can be stored as it
  // came.
  return in;
}

json read_recording(const json& in, const std::string& field, std::vector<MediaRef>& media) {
  // Null is kept as the entry's value, so the key stays in `recordings` with nothing recorded
  // under it.
  if (in.is_null()) return nullptr;
  if (!in.is_object()) refuse(field, "must be a recording entry or null.");
  json out = json::object();
  if (const auto url = in.find("url"); url != in.end()) {
    // An empty address is "no recording", like null.
    if (!url->is_null() && !(url->is_string() && url->get<std::string>().empty()))
      read_media_url(*url, MediaKind::kRecording, field + ".url", media);
    // Null and "" are stored as sent but add no media reference, so no upload is tied to the
    // entry.
    out["url"] = *url;
  }
  copy_text(in, out, {"transcript", kMaxTranscriptChars}, field);
  copy_bool(in, out, "includeAudio", field);
  copy_bool(in, out, "includeTranscript", field);
  if (const auto photos = in.find("photos"); photos != in.end() && !photos->is_null())
    out["photos"] = read_photos(*photos, field + ".photos", media);
  // Only the fields copied above survive; a `wordTimings` sent by a client is dropped here.
  return out;
}

// `coverPhoto`: the upload the story's cover shows, "" for no photo; absent or null: the first.
void read_cover_photo(const json& body, json& doc, std::vector<MediaRef>& media) {
  const auto it = body.find("coverPhoto");
  if (it == body.end() || it->is_null()) return;
  if (!(it->is_string() && it->get_ref<const std::string&>().empty()))
    read_media_url(*it, MediaKind::kPhoto, "coverPhoto", media);
  // An empty text must be stored, as it means something other than a missing field.
  doc["coverPhoto"] = *it;
}

json read_status(const json& body) {
  const auto it = body.find("status");
  // Unlike the optional fields, a missing or null status is refused, so a stored document has one
  // of the two values.
  if (it == body.end() || !it->is_string() || (*it != "draft" && *it != "published"))
    refuse("status", "must be \"draft\" or \"published\".");
  return *it;
}

}  // namespace

StoryContent read_story_body(const json& body) {
  if (!body.is_object()) throw BadRequest("The story must be a JSON object.");
  // Starting from an empty object keeps the input untouched. If a check throws, the partly filled
  // story is discarded and the caller gets nothing.
  StoryContent story{json::object(), {}};
  json& doc = story.doc;
  doc["status"] = read_status(body);
  for (const TextField& f : kTextFields) copy_text(body, doc, f, "");

  // A missing or null list leaves the key out of the document, while an empty list is stored as
  // one; the two parts below treat objects the same way.
  if (const auto it = body.find("chapters"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) refuse("chapters", "must be a list of chapters.");
    check_count(*it, "chapters");
    json chapters = json::array();
    for (size_t i = 0; i < it->size(); ++i)
      chapters.push_back(read_chapter((*it)[i], "chapters[" + std::to_string(i) + "]"));
    doc["chapters"] = std::move(chapters);
  }
  if (const auto it = body.find("recordings"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) refuse("recordings", "must be an object of recording entries.");
    check_count(*it, "recordings");
    json recordings = json::object();
    for (const auto& [key, entry] : it->items()) {
      check_object_key(key, "recordings");
      // `story.media` grows across all entries and then takes the cover photo, so it covers the
      // whole story.
      recordings[key] = read_recording(entry, "recordings." + key, story.media);
    }
    doc["recordings"] = std::move(recordings);
  }
  if (const auto it = body.find("recordingLabels"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) refuse("recordingLabels", "must be an object of titles.");
    check_count(*it, "recordingLabels");
    json labels = json::object();
    for (const auto& [key, label] : it->items()) {
      check_object_key(key, "recordingLabels");
      if (!label.is_string()) refuse("recordingLabels." + key, "must be text.");
      // Titles have the same limit and cleaning as other names, but an empty one is kept.
      labels[key] = checked_text(label, kMaxNameChars, "recordingLabels." + key);
    }
    doc["recordingLabels"] = std::move(labels);
  }
  read_cover_photo(body, doc, story.media);
  return story;
}

}  // namespace quillet
