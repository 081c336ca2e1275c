/*
 * Serves the calls that page scripts post to the native shell. The signal handler wraps each
 * message's reply object in a shared Reply, asks the access policy, and then hands the raw
 * argument text to the matching handler from a fixed table. Handlers decode their own arguments
 * and settle the Reply at once, after a dialog has been answered, or from a download thread that
 * posts its result back to the UI thread. The BridgeHost given at attach time is shared by all of
 * these paths, so it must stay alive for as long as any of them can still run.
 */
#include "bridge.h"

#include <array>
#include <functional>
#include <thread>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "access_policy.h"
#include "desktop_notify.h"
#include "export_download.h"
#include "dialogs.h"
#include "gobject_ptr.h"
#include "log.h"
#include "page_scripts.h"
#include "paths.h"
#include "save_export.h"
#include "ui_thread.h"

namespace quillet {
namespace {

using nlohmann::json;

// The one reply path: settles the page's promise with {"ok", "value"} exactly once.
class Reply {
 public:
  // Takes its own references to the reply and the context, because a confirm box or a download
  // settles the call long after the signal handler has returned.
  Reply(WebKitScriptMessageReply* reply, JSCContext* context, int call_id)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        call_id_(call_id) {}
  ~Reply() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
  }
  // A copy would release the one reply reference twice, so handlers share a single Reply through
  // shared_ptr.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const json& value) { send(true, value); }
  void reject(const std::string& text) { send(false, text); }
  // The page's number for the call, which its progress events carry.
  int call_id() const { return call_id_; }

 private:
  void send(bool ok, const json& value) {
    // Error texts and paths may hold bytes that are not UTF-8; with `replace` they become U+FFFD,
    // where the default handler would throw. The page receives the result as JSON text in a
    // string, e.g. {"ok":true,"value":"/tmp/a.html"}.
    std::string text =
        json{{"ok", ok}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
    GObjectPtr<JSCValue> answer(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, answer.get());
  }
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  int call_id_;
};

// Tells the page how far its call has come, through the bridge's world; UI thread only.
void send_progress(BridgeHost& host, int call_id, const json& detail) {
  // Without a view the progress is dropped, but the call itself still settles through its Reply.
  if (host.view == nullptr) return;
  std::string text = json{{"id", call_id}, {"progress", detail}}.dump();
  // Dumping the text a second time turns it into a quoted, escaped script literal, so the event's
  // `detail` is a string that the listener has to parse: {"id":3} travels as "{\"id\":3}".
  std::string script = "window.dispatchEvent(new CustomEvent('quillet-bridge-progress', {detail: " +
                       json(text).dump() + "}))";
  const std::string world(page_scripts::kBridgeWorld);
  webkit_web_view_evaluate_javascript(host.view, script.c_str(), -1, world.c_str(), nullptr,
                                      nullptr, nullptr, nullptr);
}

using Handler = void (*)(BridgeHost&, std::string_view args, std::shared_ptr<Reply>);

// Runs to completion inside the signal handler. `data` is bound by reference into `decoded`, so
// the bytes of a large export are not copied again here.
void run_save_export(BridgeHost&, std::string_view args, std::shared_ptr<Reply> reply) {
  auto decoded = decode_save_export_args(args);
  if (auto* error = std::get_if<std::string>(&decoded)) return reply->reject(*error);
  auto& [filename, data] = std::get<SaveExportArgs>(decoded);
  CommandResult result = save_export(paths::download_or_temp_dir(), filename, data);
  if (result.ok) return reply->resolve(result.text);
  reply->reject(result.text);
}

// Fetches one of the local server's exports on a thread of its own and streams it into the
// download folder; the page hears its progress and, at the end, the saved path or the failure.
void run_download_export(BridgeHost& host, std::string_view args, std::shared_ptr<Reply> reply) {
  auto decoded = export_download::decode_args(args);
  if (auto* error = std::get_if<std::string>(&decoded)) return reply->reject(*error);
  auto call = std::get<export_download::Args>(std::move(decoded));
  // The address is checked against the host's own server port before a thread is started, so a
  // refused download costs no thread and makes no request.
  if (!access_policy::may_download(call.url, host.server_port))
    return reply->reject("Not allowed to download " + call.url);
  log::info("downloading " + call.url);
  // The closure is mutable so that `reply` can be moved out of it at the end. `host` is captured
  // by reference in a detached thread, so it has to outlive the download and the tasks it posts.
  std::thread([&host, call = std::move(call), reply = std::move(reply)]() mutable {
    // Progress tasks carry only the number. If they held the Reply too, its last reference could
    // be dropped away from the final task that settles it.
    const int id = reply->call_id();
    auto progress = [&host, id](const export_download::Progress& p) {
      // An unknown total is sent as null, e.g. {"received":65536,"total":null}.
      json detail{{"received", p.received}, {"total", p.total ? json(*p.total) : json()}};
      run_on_ui_thread([&host, id, detail] { send_progress(host, id, detail); });
    };
    CommandResult result = export_download::fetch_into(call.url, paths::download_or_temp_dir(),
                                                       call.filename, progress);
    // The reply belongs to the UI thread: it is settled, and let go, there.
    run_on_ui_thread([reply = std::move(reply), result, url = call.url]() {
      if (result.ok) return reply->resolve(result.text);
      log::warn("download of " + url + " failed: " + result.text);
      reply->reject(result.text);
    });
  }).detach();
}

void run_message(BridgeHost& host, std::string_view args, std::shared_ptr<Reply> reply) {
  // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so it
  // ends in the same rejection as a missing `text`; the object test must come first because
  // value() throws on other types.
  json parsed = json::parse(args, nullptr, false);
  if (!parsed.is_object() || !parsed.value("text", json()).is_string())
    return reply->reject("invalid args `text` for command `message`: expected a string");
  std::string text = parsed["text"].get<std::string>();
  // Missing `buttons` counts as "ok". Such a box resolves with true as soon as it is shown,
  // without waiting for the user to close it.
  if (parsed.value("buttons", "ok") != "ok_cancel") {
    dialogs::show_message(host.window, text);
    return reply->resolve(true);
  }
  // The captured copy of `reply` keeps the call open after this handler returns, until the box is
  // answered or destroyed.
  dialogs::ask_confirm(host.window, text, [reply](bool ok) { reply->resolve(ok); });
}

void run_open(BridgeHost&, std::string_view args, std::shared_ptr<Reply> reply) {
  json parsed = json::parse(args, nullptr, false);
  if (!parsed.is_object() || !parsed.value("uri", json()).is_string())
    return reply->reject("invalid args `uri` for command `open`: expected a string");
  std::string uri = parsed["uri"].get<std::string>();
  // The policy decides before the system handler sees the address. Success carries no result, so
  // the page gets a null value.
  if (!access_policy::may_open_uri(uri)) return reply->reject("Not allowed to open url " + uri);
  if (!dialogs::open_with_default_handler(uri)) return reply->reject("Failed to open " + uri);
  reply->resolve(nullptr);
}

void run_notify(BridgeHost& host, std::string_view args, std::shared_ptr<Reply> reply) {
  auto decoded = desktop_notify::decode_args(args);
  if (auto* error = std::get_if<std::string>(&decoded)) return reply->reject(*error);
  // An active window is no error: the promise then resolves with false, meaning that nothing was
  // sent.
  reply->resolve(desktop_notify::notify_if_away(host.app, host.window,
                                                std::get<desktop_notify::NotifyArgs>(decoded)));
}

struct Command {
  std::string_view name;
  Handler run;
};
// Names are matched exactly. A new command needs a row here and must also pass
// access_policy::check, which runs before this table is searched.
constexpr std::array kCommands = {
    Command{"save_export", run_save_export},
    Command{"message", run_message},
    Command{"open", run_open},
    Command{"notify", run_notify},
    Command{"download_export", run_download_export},
};

// The UTF-8 text of a string property; null when it is missing or not a string.
GCharPtr string_property(JSCValue* object, const char* name) {
  // JavaScriptCore yields an `undefined` value for a missing property, so the type test below
  // covers absence as well as a wrong type.
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return nullptr;
  return GCharPtr(jsc_value_to_string(value.get()));
}

// An integer property; 0 when it is missing or not a number.
int int_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_number(value.get())) return 0;
  return jsc_value_to_int32(value.get());
}

// Merges null with empty, so a message without `cmd` reaches the policy as the empty command.
std::string text_or_empty(const GCharPtr& text) {
  return text ? text.get() : "";
}

// Returns TRUE on every path: the message is taken, and its answer has been given or will come
// later through the Reply.
gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* message,
                                               WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto& host = *static_cast<BridgeHost*>(data);
  if (!jsc_value_is_object(message)) {
    Reply(raw_reply, jsc_value_get_context(message), 0).reject("malformed bridge message");
    return TRUE;
  }
  // Shared ownership lets a handler keep the reply inside a copyable std::function, as the confirm
  // box does, while this function still holds its own reference.
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(message),
                                       int_property(message, "id"));
  std::string command = text_or_empty(string_property(message, "cmd"));
  std::string url = text_or_empty(string_property(message, "url"));
  if (auto refusal = access_policy::check(command, host.window_label, url)) {
    reply->reject(*refusal);
    return TRUE;
  }
  for (const Command& entry : kCommands) {
    if (entry.name == command) {
      GCharPtr args = string_property(message, "args");  // may be an export's bulk: not copied
      // The view points into `args`, which is freed when this block ends, so a handler that works
      // on later must first decode what it needs into values of its own. Absent arguments become
      // "{}", which lets each decoder name the field it misses.
      entry.run(host, args ? std::string_view(args.get()) : std::string_view("{}"), reply);
      return TRUE;
    }
  }
  reply->reject("command " + command + " not found");
  return TRUE;
}

// A null `world` puts the script into the page's own world, otherwise into the named isolated one.
// Both are injected at document start, ahead of the page's scripts, and in subframes too. The
// manager keeps its own reference, so the local one is released.
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void attach_bridge(WebKitUserContentManager* manager, BridgeHost* host) {
  const std::string world(page_scripts::kBridgeWorld);
  const std::string handler(page_scripts::kHandlerName);
  add_script(manager, page_scripts::kPageWorld, nullptr);
  add_script(manager, page_scripts::kRelayWorld, world.c_str());
  // The handler is registered in the same world as the relay script, so scripts in the page's own
  // world do not see it and have to go through the relay. The signal detail below limits delivery
  // to this handler's name.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                         world.c_str());
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message_with_reply_received),
                   host);
}

}  // namespace quillet
