// The quillet:// scheme in a real web view (run under Xvfb): a page of the scheme fetches paths and
// sees the store's bytes, the fallbacks and the content types.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "asset_scheme.h"
#include "assets.h"

namespace {

using quillet::AssetStore;

struct Fetched {
  std::string status, type, sha256;
  long size = -1;
};

std::string sha256_hex(const std::string& data) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string text(hex);
  g_free(hex);
  return text;
}

// Runs the main loop until done() holds, for at most 20 s; false on timeout.
template <typename Done>
bool spin_until(Done done) {
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class AssetScheme : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
    context_ = webkit_web_context_new_ephemeral();
    quillet::register_asset_scheme(context_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    g_object_ref_sink(view_);
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    bool loaded = false;
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view_, "<!doctype html><p>scheme test</p>", "quillet://app/test");
    ASSERT_TRUE(spin_until([&] { return loaded; }));
  }

  // Fetches the path from the page and describes the answer.
  static std::optional<Fetched> fetch(const std::string& path) {
    const char* body =
        "const r = await fetch(path);"
        "const bytes = await r.arrayBuffer();"
        "const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));"
        "return [String(r.status), r.headers.get('content-type') || '', bytes.byteLength,"
        "        Array.from(hash, b => b.toString(16).padStart(2, '0')).join('')].join('|');";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "path", "s", path.c_str());
    std::optional<std::string> answer;
    bool done = false;
    struct Call {
      std::optional<std::string>* answer;
      bool* done;
    } call{&answer, &done};
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* call = static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            *call->answer = text;
            g_free(text);
            g_object_unref(value);
          } else {
            ADD_FAILURE() << "fetch failed: " << error->message;
            g_error_free(error);
          }
          *call->done = true;
        },
        &call);
    if (!spin_until([&] { return done; }) || !answer) return std::nullopt;
    Fetched fetched;
    gchar** parts = g_strsplit(answer->c_str(), "|", 4);
    if (g_strv_length(parts) == 4) {
      fetched = {parts[0], parts[1], parts[3], std::stol(parts[2])};
    }
    g_strfreev(parts);
    return fetched;
  }

  static WebKitWebContext* context_;
  static WebKitWebView* view_;
  static GtkWidget* window_;
};

WebKitWebContext* AssetScheme::context_ = nullptr;
WebKitWebView* AssetScheme::view_ = nullptr;
GtkWidget* AssetScheme::window_ = nullptr;

TEST_F(AssetScheme, AnswersEntriesAndFallbacksWithTheirContentTypes) {
  const AssetStore& store = AssetStore::embedded();
  ASSERT_TRUE(store.lookup("/index.html")) << "resources/public has no index.html";
  struct Case {
    std::string path, key;
  };
  std::vector<Case> cases = {{"/", "/index.html"}, {"/no-such-page", "/index.html"}};
  // Every entry answers under its own key; the ones that exist also under their short forms.
  for (const auto& entry : store.entries())
    cases.push_back({std::string(entry.key), std::string(entry.key)});
  if (store.lookup("/help.html")) cases.push_back({"/help", "/help.html"});
  for (const auto& c : cases) {
    const auto fetched = fetch(c.path);
    ASSERT_TRUE(fetched) << c.path;
    const std::string expected = *store.lookup(c.key);
    EXPECT_EQ(fetched->status, "200") << c.path;
    EXPECT_EQ(fetched->type, quillet::content_type_for(c.key)) << c.path;
    EXPECT_EQ(fetched->size, static_cast<long>(expected.size())) << c.path;
    EXPECT_EQ(fetched->sha256, sha256_hex(expected)) << c.path;
  }
}

}  // namespace
