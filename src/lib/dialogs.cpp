/*
 * Shows GTK message boxes without blocking and passes addresses to the desktop's default
 * application. A confirm box carries its pending callback as object data; the response and destroy
 * handlers both try to take it, and whichever comes first answers.
 */
#include "dialogs.h"

#include <memory>

#include "config.h"
#include "gobject_ptr.h"
#include "log.h"

namespace quillet::dialogs {
namespace {

// The text goes through "%s", so a percent sign in it is shown and not read as a format directive.
GtkWidget* make_box(GtkWindow* parent, GtkButtonsType buttons, const std::string& text) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(config::kProductName).c_str());
  return box;
}

void on_response_close(GtkDialog* box, gint, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(box));
}

using Answer = std::function<void(bool)>;
constexpr const char* kAnswerKey = "quillet-answer";

// Stealing clears the key and hands over ownership, so a second call gets null. This is what keeps
// the callback from running or being freed twice.
std::unique_ptr<Answer> take_answer(gpointer box) {
  return std::unique_ptr<Answer>(
      static_cast<Answer*>(g_object_steal_data(G_OBJECT(box), kAnswerKey)));
}

void on_confirm_response(GtkDialog* box, gint response, gpointer) {
  // Closing the box by its window button is also a response, but not OK, so it answers false. The
  // destroy call below triggers on_confirm_destroy, which then finds nothing left to take.
  if (auto answer = take_answer(box)) (*answer)(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// A box destroyed without a response (its parent closed) still answers, with false.
void on_confirm_destroy(GtkWidget* box, gpointer) {
  if (auto answer = take_answer(box)) (*answer)(false);
}

}  // namespace

void show_message(GtkWindow* parent, const std::string& text) {
  GtkWidget* box = make_box(parent, GTK_BUTTONS_OK, text);
  g_signal_connect(box, "response", G_CALLBACK(on_response_close), nullptr);
  gtk_widget_show(box);
}

void ask_confirm(GtkWindow* parent, const std::string& text, std::function<void(bool)> answer) {
  GtkWidget* box = make_box(parent, GTK_BUTTONS_OK_CANCEL, text);
  // Stored without a destroy function, so the callback is freed only through take_answer; the
  // "destroy" handler connected below is needed for that too.
  g_object_set_data(G_OBJECT(box), kAnswerKey, new Answer(std::move(answer)));
  g_signal_connect(box, "response", G_CALLBACK(on_confirm_response), nullptr);
  g_signal_connect(box, "destroy", G_CALLBACK(on_confirm_destroy), nullptr);
  gtk_widget_show(box);
}

bool open_with_default_handler(const std::string& uri) {
  GError* raw = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!ok) log::warn("cannot open " + uri + ": " + (error ? error->message : "unknown error"));
  return ok;
}

}  // namespace quillet::dialogs
