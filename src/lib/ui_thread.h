#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace quillet {

// Runs `work` once on the GTK thread, from any thread; the one way other threads reach widgets.
inline void run_on_ui_thread(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillet
