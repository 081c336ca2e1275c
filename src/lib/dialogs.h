#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quillet::dialogs {

// Shows a non-modal message box with `text` and an OK button over `parent`; returns at once.
void show_message(GtkWindow* parent, const std::string& text);

// Shows a non-modal OK/Cancel box; `answer` is called once, true only when OK was chosen.
void ask_confirm(GtkWindow* parent, const std::string& text, std::function<void(bool)> answer);

// Opens `uri` with the system's default handler; false when the system refused it.
bool open_with_default_handler(const std::string& uri);

}  // namespace quillet::dialogs
