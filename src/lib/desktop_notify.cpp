/*
 * Turns a page's notification request into a GNotification. Decoding checks the JSON and shortens
 * the texts, so the sending step can use them as they are; it then sends only when the user is not
 * already in the window.
 */
#include "desktop_notify.h"

#include <nlohmann/json.hpp>

#include "config.h"
#include "gobject_ptr.h"
#include "log.h"

namespace quillet::desktop_notify {
namespace {

using nlohmann::json;

// Both limits count Unicode characters, not bytes.
constexpr long kTitleChars = 120;
constexpr long kBodyChars = 400;

std::string invalid(std::string_view arg, std::string_view problem) {
  return "invalid args `" + std::string(arg) + "` for command `notify`: " + std::string(problem);
}

// `text` cut to `limit` characters, ending in "…" when it was longer.
std::string cut(const std::string& text, long limit) {
  // The ellipsis takes one place of the limit: a title of 121 characters keeps its first 119 and
  // gains "…", which makes 120. Cutting by character never splits a UTF-8 sequence.
  if (g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) <= limit) return text;
  GCharPtr head(g_utf8_substring(text.c_str(), 0, limit - 1));
  return std::string(head.get()) + "…";
}

}  // namespace

std::variant<NotifyArgs, std::string> decode_args(std::string_view args_json) {
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return invalid("title", "the arguments are not a JSON object");
  auto title = args.find("title");
  if (title == args.end() || !title->is_string() || title->get<std::string>().empty())
    return invalid("title", "expected a non-empty string");
  NotifyArgs out{cut(title->get<std::string>(), kTitleChars), {}};
  auto body = args.find("body");
  // A null body is treated like an absent one and leaves `body` empty; any other type that is not
  // a string is an error.
  if (body != args.end() && !body->is_null()) {
    if (!body->is_string()) return invalid("body", "expected a string");
    out.body = cut(body->get<std::string>(), kBodyChars);
  }
  return out;
}

bool notify_if_away(GApplication* app, GtkWindow* window, const NotifyArgs& args) {
  // A missing window counts as away, and so does one that is visible but not active.
  if (app == nullptr || (window != nullptr && gtk_window_is_active(window))) return false;
  GObjectPtr<GNotification> notification(g_notification_new(args.title.c_str()));
  if (!args.body.empty()) g_notification_set_body(notification.get(), args.body.c_str());
  GObjectPtr<GIcon> icon(g_themed_icon_new(std::string(config::kIdentifier).c_str()));
  g_notification_set_icon(notification.get(), icon.get());
  // The "app." prefix selects the application's own action group, giving "app.present-window"; an
  // action of that name must exist there for a click to work.
  std::string action = std::string("app.") + kPresentAction;
  g_notification_set_default_action(notification.get(), action.c_str());
  // With a null id, a later notification does not replace this one.
  g_application_send_notification(app, nullptr, notification.get());
  log::info("notified: " + args.title);
  return true;
}

}  // namespace quillet::desktop_notify
