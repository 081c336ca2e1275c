/*
 * Sends a published story to the configured hosted edition and answers the address of the copy.
 * The handler checks the user, the story, the configured address and the saved login before it
 * contacts the other server, then logs in through a HostedSession. Building the story's JSON is
 * what uploads the media: addresses met on the way go through the remote_url callback, which
 * uploads a file the first time and remembers where it went. The story itself is sent last, and
 * its remote id is stored so that a later upload can replace the same copy.
 */
#include "hosted/hosted.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

#include "accounts/auth.h"
#include "support/curl_client.h"
#include "media/media.h"
#include "media/media_file.h"
#include "settings/settings.h"
#include "store/hosted_store.h"
#include "stories/stories.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace quillet {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kTotalTimeout = std::chrono::minutes(10);

// Answers "" for a missing, null or non-text field and for a value that is no object, so callers
// need to test for empty only. A discarded parse result takes the same way out.
std::string str(const json& obj, const char* field) {
  if (!obj.is_object()) return "";
  auto it = obj.find(field);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The `error` of a hosted edition's answer, or its HTTP status.
std::string remote_error(const HttpReply& reply) {
  // Parsing without exceptions gives a discarded value when the body is not JSON, so an HTML page
  // sent with status 502 is reported as "HTTP status 502".
  auto doc = json::parse(reply.body, nullptr, false);
  std::string msg = str(doc, "error");
  return msg.empty() ? "HTTP status " + std::to_string(reply.status) : msg;
}

bool success(const HttpReply& r) {
  return r.status >= 200 && r.status < 300;
}

// A logged-in conversation with the hosted edition; every failure is a BadGateway with a message.
class HostedSession {
 public:
  explicit HostedSession(std::string base)
      : base_(std::move(base)), http_(kConnectTimeout, kTotalTimeout) {}

  void login(const std::string& username, const std::string& password) {
    HttpReply r = send("POST", "/api/login", json{{"username", username}, {"password", password}});
    if (r.status == 401 || r.status == 403) {
      throw BadGateway("The hosted edition refused the login for \"" + username +
                       "\": " + remote_error(r) + " Check the hosted account in Settings.");
    }
    if (!success(r))
      throw BadGateway("Logging in to the hosted edition failed: " + remote_error(r));
  }

  // Uploads a local file; answers its address on the hosted edition.
  std::string upload(const fs::path& file, bool recording, const std::string& type) {
    // A recording stored as "ab12.webm" is sent as "recording.webm"; a photo keeps its stored file
    // name.
    std::string filename =
        recording ? "recording" + file.extension().string() : file.filename().string();
    HttpReply r = call([&] {
      return http_.upload(base_ + (recording ? "/api/admin/upload" : "/api/admin/upload-photo"),
                          {file, filename, type});
    });
    std::string url = str(json::parse(r.body, nullptr, false), "url");
    // A success status without an address counts as a refusal too, because the story would
    // otherwise be saved pointing at no file.
    if (!success(r) || url.empty()) {
      throw BadGateway("The hosted edition refused a " +
                       std::string(recording ? "recording" : "photo") + ": " + remote_error(r));
    }
    return url;
  }

  // Creates the story, or replaces `remote_id` when it is still there and ours; answers its id.
  std::string save_story(const json& body, const std::string& remote_id) {
    if (!remote_id.empty()) {
      HttpReply r = send("PUT", "/api/admin/stories/" + remote_id, body);
      if (success(r)) return remote_id;
      // 404 and 403 mean the earlier copy is gone or belongs to another account, so control falls
      // through to POST and a new story is made. Any other failure, such as a 500, stops here:
      // creating a story then could leave two copies.
      if (r.status != 404 && r.status != 403) {
        throw BadGateway("The hosted edition refused the story: " + remote_error(r));
      }
    }
    HttpReply r = send("POST", "/api/admin/stories", body);
    std::string id = str(json::parse(r.body, nullptr, false), "id");
    if (!success(r) || id.empty()) {
      throw BadGateway("The hosted edition refused the story: " + remote_error(r));
    }
    return id;
  }

 private:
  HttpReply send(const std::string& method, const std::string& path, const json& body) {
    return call([&] {
      return http_.request(method, base_ + path, {"Content-Type: application/json"},
                           body.dump(-1, ' ', false, json::error_handler_t::replace));
    });
  }

  template <typename F>
  HttpReply call(F f) {
    // Only transport failures become exceptions here; callers look at the HTTP status themselves.
    try {
      return f();
    } catch (const CurlError& e) {
      throw BadGateway("The hosted edition at " + base_ + " could not be reached (" + e.what() +
                       ").");
    }
  }

  std::string base_;
  CurlClient http_;
};

json published_own_story(App& app, const Request& req) {
  User user = require_user(app, req);
  auto story = find_story(app, req.matches[1].str());
  if (!story) throw NotFound("Story not found.");
  // In single-user mode there is no owner to compare, so the login required above is enough.
  if (!app.config.single_user && !equals_ignoring_case(user.name, str(*story, "ownerName"))) {
    throw Forbidden("Only the creator of this story can upload it to the hosted edition.");
  }
  if (str(*story, "status") != "published") {
    throw Conflict("Only published stories can be uploaded. Publish the story first.");
  }
  return *story;
}

std::string hosted_base(App& app) {
  // The paths appended later begin with a slash, so the base must not end in one. Stripping also
  // gives one spelling to compare with the base stored for an earlier copy. A setting made of
  // slashes alone counts as not configured.
  std::string base = app.config.hosted_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) {
    throw Unavailable("No hosted edition is configured for this server (QUILLET_HOSTED_URL).");
  }
  return base;
}

json entry_for_hosted(const json& entry,
                      const std::function<std::string(const std::string&, bool)>& remote_url) {
  // Only a literal false leaves a part out; a missing flag, null or even 0 counts as included.
  const bool audio = entry.value("includeAudio", json(true)) != json(false);
  const bool text = entry.value("includeTranscript", json(true)) != json(false);
  json photos = json::array();
  if (auto p = entry.find("photos"); p != entry.end() && p->is_array()) {
    for (const auto& url : *p) {
      if (url.is_string() && !url.get<std::string>().empty())
        photos.push_back(remote_url(url, false));
    }
  }
  std::string url = audio ? str(entry, "url") : "";
  std::string transcript = text ? str(entry, "transcript") : "";
  // With nothing left to send, the chapter's entry becomes null: for example one with includeAudio
  // false, no transcript and no photos.
  if (url.empty() && transcript.empty() && photos.empty()) return nullptr;
  // includeAudio is sent as true only when there is a recording to go with it, while
  // includeTranscript passes on the flag even if the text is empty.
  return {{"url", url.empty() ? json(nullptr) : json(remote_url(url, true))},
          {"transcript", transcript},
          {"includeAudio", audio && !url.empty()},
          {"includeTranscript", text},
          {"photos", photos}};
}

// The cover's photo on the hosted edition when a chapter still holds it (it was uploaded with
// that chapter), "" when the story asks for none; nothing when it names no photo of the story.
std::optional<std::string> cover_for_hosted(
    const json& story, const std::function<std::string(const std::string&, bool)>& remote_url) {
  const auto cover = story.find("coverPhoto");
  // No value means the field is left out of the body, which differs from the "" sent for a story
  // that asks for no cover.
  if (cover == story.end() || !cover->is_string()) return std::nullopt;
  const std::string& url = cover->get_ref<const std::string&>();
  if (url.empty()) return "";
  const json local = story.value("recordings", json::object());
  if (!local.is_object()) return std::nullopt;
  for (const auto& [key, entry] : local.items()) {
    if (!entry.is_object()) continue;
    const json photos = entry.value("photos", json::array());
    if (photos.is_array() && std::find(photos.begin(), photos.end(), *cover) != photos.end())
      return remote_url(url, false);
  }
  return std::nullopt;
}

}  // namespace

json hosted_story_body(const json& story,
                       const std::function<std::string(const std::string&, bool)>& remote_url) {
  json body = json::object();
  for (const char* f :
       {"userName", "storyName", "place", "category", "summary", "startDate", "endDate"}) {
    body[f] = str(story, f);
  }
  body["status"] = "published";
  body["chapters"] = story.value("chapters", json::array());
  if (story.contains("recordingLabels")) body["recordingLabels"] = story["recordingLabels"];
  json recordings = json::object();
  const json local = story.value("recordings", json::object());
  if (local.is_object()) {
    for (const auto& [key, entry] : local.items()) {
      // The chapter's key is kept even when its entry has nothing to send.
      recordings[key] = entry.is_object() ? entry_for_hosted(entry, remote_url) : json(nullptr);
    }
  }
  body["recordings"] = recordings;
  // Runs after the recordings, so remote_url has already been given this photo and a callback that
  // remembers addresses need not upload it again.
  if (const auto cover = cover_for_hosted(story, remote_url)) body["coverPhoto"] = *cover;
  return body;
}

void post_upload_to_hosted(App& app, const Request& req, Response& res) {
  json story = published_own_story(app, req);
  const std::string base = hosted_base(app);
  json settings = load_settings(app);
  const std::string username = str(settings, "hostedUsername");
  const std::string password = str(settings, "hostedPassword");
  if (username.empty() || password.empty()) {
    throw BadRequest("Add your hosted edition user name and password in Settings first.");
  }
  HostedSession hosted(base);
  hosted.login(username, password);
  std::map<std::string, std::string> uploaded;  // local address -> hosted address
  json body = hosted_story_body(story, [&](const std::string& url, bool recording) {
    // An empty string marks an address not uploaded yet, so a photo used in two chapters is sent
    // once. The reference stays valid during the upload because a std::map does not move its
    // elements.
    auto& remote = uploaded[url];
    if (remote.empty()) {
      const auto media = open_upload_file(app, url);
      remote = hosted.upload(media->path(), recording, upload_media_type(media->path()));
    }
    return remote;
  });
  const std::string id = str(story, "id");
  auto copy = find_hosted_copy(app.store.db(), id);
  // A remembered id means something only on the server that gave it; once the configured base
  // differs, the story is created anew.
  std::string remote_id = copy && copy->hosted_base == base ? copy->remote_id : "";
  remote_id = hosted.save_story(body, remote_id);
  HostedCopy saved{base, remote_id, base + "/story.html?id=" + remote_id};
  // Saved only after the remote side accepted the story, and with the id it answered, which is a
  // new one when the old copy could not be replaced.
  save_hosted_copy(app.store.db(), id, saved);
  std::cout << "hosted upload: story " << id << " is " << saved.remote_url << std::endl;
  send_json(res, {{"url", saved.remote_url}});
}

}  // namespace quillet
