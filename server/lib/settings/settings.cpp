/*
 * Reads, checks, answers and stores a single settings record whose shape comes from the kFields
 * table. Reading goes through load_settings, which puts a default wherever the store has no usable
 * value, so the code that follows can index every field of the table. Writing collects the
 * validated changes first and stores them in one call, so one bad value throws before any setting
 * is saved. Stored secrets leave this code only through load_settings; the HTTP answers and the
 * backup blank them or leave them out.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "accounts/accounts.h"
#include "http/answer_cache.h"
#include "accounts/auth.h"
#include "stories/field_text.h"
#include "media/media.h"
#include "media/media_format.h"
#include "store/media_store.h"
#include "store/settings_store.h"
#include "support/support.h"

namespace quillet {
namespace {

// kText is shown to people (control characters dropped); kCredential is used as it is typed
// (control characters refused, never changed).
enum class Kind { kText, kCredential, kFlag, kChapters, kPreset, kLanguage, kLogo };

struct Field {
  const char* name;
  Kind kind;
  bool is_public;    // carried by the public answer
  bool secret;       // write-only: answered as "" with a companion flag NAME + "Set"
  size_t max_chars;  // for kText and kCredential
};

// The functions below walk this table in order, so when several values are bad the earliest row is
// the one reported. The length is 0 where the kind has a check of its own.
constexpr Field kFields[] = {
    {"appName", Kind::kText, true, false, 200},
    {"appTagline", Kind::kText, true, false, 300},
    {"appLogoUrl", Kind::kLogo, true, false, 0},
    {"maxChapters", Kind::kChapters, true, false, 0},
    {"landingEyebrow", Kind::kText, true, false, 200},
    {"landingHeading", Kind::kText, true, false, 300},
    {"landingSubtitle", Kind::kText, true, false, 2000},
    {"geminiApiKey", Kind::kCredential, false, true, 500},
    {"aiPromptPreset", Kind::kPreset, false, false, 0},
    {"hostedUsername", Kind::kCredential, false, false, kMaxUsernameChars},
    {"hostedPassword", Kind::kCredential, false, true, kMaxPasswordChars},
    {"defaultLanguage", Kind::kLanguage, false, false, 0},
    {"setupCompleted", Kind::kFlag, false, false, 0},
};

constexpr int kDefaultChapters = 10;
constexpr int kMaxChapters = 50;

// The JSON type of the default matters as much as its value: load_settings compares stored values
// with it, and a default of the wrong type would hide what is stored.
json default_value(Kind kind) {
  switch (kind) {
    case Kind::kFlag:
      return false;
    case Kind::kChapters:
      return kDefaultChapters;
    case Kind::kPreset:
      return "natural";
    default:
      return "";
  }
}

// Callers carry on as if the value were good, so this must throw on every path.
[[noreturn]] void refuse(const Field& f, const std::string& why) {
  throw BadRequest(std::string("The setting \"") + f.name + "\" " + why);
}

json valid_chapters(const Field& f, const json& v) {
  // null puts the setting back to its default.
  if (v.is_null()) return kDefaultChapters;
  // Anything that is not a number keeps -1 and fails the range check. is_number_integer() also
  // holds for unsigned values, so the unsigned line after it reads those again in their own type.
  double n = -1;
  if (v.is_number_integer()) n = static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_unsigned()) n = static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_float()) n = v.get<double>();
  // 12.0 passes and is stored as the integer 12; 12.5 fails the floor test, and 0 and 51 fail the
  // range.
  if (n < 1 || n > kMaxChapters || std::floor(n) != n)
    refuse(f, "must be a whole number from 1 to " + std::to_string(kMaxChapters) + ".");
  return static_cast<int>(n);
}

bool is_name_char(char c) {
  // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7F
  // can be as plain char.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// "" or the address of an existing file uploaded to this server.
json valid_logo(App& app, const Field& f, const std::string& url) {
  if (url.empty()) return url;
  const std::string prefix = "/uploads/";
  const std::string name = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : "";
  // With no slash and no leading dot allowed, neither a path nor a name like ".." gets as far as
  // upload_exists.
  const bool plain =
      !name.empty() && name[0] != '.' && std::all_of(name.begin(), name.end(), is_name_char);
  if (!plain) refuse(f, "must be the address of an image uploaded to this server (/uploads/...).");
  if (!upload_exists(app, name)) refuse(f, "names an upload that does not exist: " + url);
  return url;
}

// Free text within the field's length; control characters dropped from texts that are shown,
// refused in credentials (which must stay exactly as typed).
json valid_text(const Field& f, const std::string& s) {
  // Text never has more characters than bytes, so the cheap byte test settles short values. With a
  // limit of 200, 300 bytes holding 180 characters fail the first test but pass by the second.
  if (s.size() > f.max_chars && char_count(s) > f.max_chars)
    refuse(f, too_long_reason(f.max_chars, char_count(s)));
  if (!has_control_chars(s)) return s;
  if (f.kind == Kind::kCredential) refuse(f, "may not hold control characters.");
  return without_control_chars(s);
}

// The value to store for field `f`; throws BadRequest naming the field for anything else.
json valid_value(App& app, const Field& f, const json& v) {
  // Chapters and flags come before the string check, as their values are not strings.
  if (f.kind == Kind::kChapters) return valid_chapters(f, v);
  if (f.kind == Kind::kFlag) {
    if (!v.is_boolean()) refuse(f, "must be true or false.");
    return v;
  }
  if (!v.is_string()) refuse(f, "must be text.");
  const std::string s = v.get<std::string>();
  switch (f.kind) {
    case Kind::kPreset:
      if (s != "natural" && s != "professional" && s != "executive" && s != "formal")
        refuse(f, "must be \"natural\", \"professional\", \"executive\" or \"formal\".");
      return s;
    case Kind::kLanguage:
      if (!s.empty() && s != "pt" && s != "en" && s != "it")
        refuse(f, "must be \"pt\", \"en\", \"it\" or empty.");
      return s;
    case Kind::kLogo:
      return valid_logo(app, f, s);
    default:
      return valid_text(f, s);
  }
}

// The record as the API answers it: secrets blanked with a flag telling whether one is stored.
json answer_record(App& app, Db& db, bool only_public) {
  const json all = load_settings(app, db);
  json out = json::object();
  for (const Field& f : kFields) {
    if (only_public && !f.is_public) continue;
    if (f.secret) {
      out[f.name] = "";
      // Tells only of a stored key, as "geminiApiKeySet" does; geminiConfigured is also true when
      // the key comes from the server's configuration.
      out[std::string(f.name) + "Set"] = !all[f.name].get<std::string>().empty();
    } else {
      out[f.name] = all[f.name];
    }
  }
  if (!only_public) out["geminiConfigured"] = all["geminiConfigured"];
  return out;
}

// Marks the logo being replaced, and the new one, as used now (unused uploads are swept later).
void touch_logos(App& app, const json& new_url) {
  std::vector<std::string> names;
  for (const json& url : {load_settings(app)["appLogoUrl"], new_url})
    if (const auto name = upload_name_from_url(url.get<std::string>())) names.push_back(*name);
  touch_media(app.store.db(), names, now_iso());
}

}  // namespace

json load_settings(App& app) {
  return load_settings(app, app.store.db());
}

json load_settings(App& app, Db& db) {
  const json stored = read_stored_settings(db);
  json out = json::object();
  for (const Field& f : kFields) {
    const auto it = stored.find(f.name);
    const json fallback = default_value(f.kind);
    // A stored value of the wrong type gives way to the default. Numbers are compared loosely
    // because a parsed 10 is unsigned in this JSON library while the default, made from an int, is
    // signed.
    const bool usable = it != stored.end() && (it->type() == fallback.type() ||
                                               (it->is_number() && fallback.is_number()));
    out[f.name] = usable ? *it : fallback;
  }
  out["geminiConfigured"] =
      !out["geminiApiKey"].get<std::string>().empty() || !app.config.gemini_api_key.empty();
  return out;
}

json settings_without_secrets(App& app) {
  const json all = load_settings(app);
  json out = json::object();
  for (const Field& f : kFields)
    if (!f.secret) out[f.name] = all[f.name];
  return out;
}

// A logo is accepted only if its upload exists, so the backup's media must be in place before this
// is called.
void restore_settings(App& app, const json& fields) {
  json changes = json::object();
  for (const Field& f : kFields) {
    const auto it = fields.find(f.name);
    if (!f.secret && it != fields.end()) changes[f.name] = valid_value(app, f, *it);
  }
  if (!changes.empty()) write_stored_settings(app.store.db(), changes);
}

void get_public_settings(App& app, const Request& req, Response& res) {
  send_cached(req, res, answer_cache().answer(app.store, "public settings", [&app](Db& db) {
    // Reads through the `db` it is handed and not app.store.db(). Invalid UTF-8 in a stored text
    // is replaced in the output; a plain dump() would throw.
    return answer_record(app, db, true).dump(-1, ' ', false, json::error_handler_t::replace);
  }));
}

void get_admin_settings(App& app, const Request& req, Response& res) {
  require_admin(app, req);
  send_json(res, answer_record(app, app.store.db(), false));
}

void put_admin_settings(App& app, const Request& req, Response& res) {
  require_admin(app, req);
  const json body = parse_json_object(req);
  json changes = json::object();
  for (const Field& f : kFields) {
    const auto it = body.find(f.name);
    // Only a field left out keeps its value. A secret sent as "" is stored as "", so a client must
    // not send back the blanks it received.
    if (it != body.end()) changes[f.name] = valid_value(app, f, *it);
  }
  // Has to come before the write, because touch_logos reads the old logo's address from the stored
  // record.
  if (changes.contains("appLogoUrl")) touch_logos(app, changes["appLogoUrl"]);
  if (!changes.empty()) write_stored_settings(app.store.db(), changes);
  send_json(res, answer_record(app, app.store.db(), false));
}

}  // namespace quillet
