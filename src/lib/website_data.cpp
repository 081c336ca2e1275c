/*
 * Clears stored website data of loopback hosts in two asynchronous steps, fetch and then remove.
 * One heap-allocated Pending travels through the callbacks as their raw data pointer, and each
 * callback takes ownership of it on entry, so it is freed on every path after `done` has run.
 */
#include "website_data.h"

#include <memory>
#include <string_view>

#include "gobject_ptr.h"
#include "log.h"

namespace quillet {
namespace {

constexpr auto kAllTypes = WEBKIT_WEBSITE_DATA_ALL;

bool is_loopback_record(WebKitWebsiteData* data) {
  std::string_view name = webkit_website_data_get_name(data);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == "::1";
}

// Holds a reference to the manager so that it outlives both asynchronous calls.
struct Pending {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  std::function<void()> done;
};

void on_removed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  if (!webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw))
    log::warn(std::string("cannot clear old website data: ") + GErrorPtr(raw)->message);
  pending->done();
}

void on_fetched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
  GError* raw = nullptr;
  GList* records = webkit_website_data_manager_fetch_finish(manager, result, &raw);
  GErrorPtr error(raw);
  GList* stale = nullptr;
  for (GList* item = records; item != nullptr; item = item->next) {
    auto* record = static_cast<WebKitWebsiteData*>(item->data);
    if (is_loopback_record(record)) stale = g_list_prepend(stale, record);
  }
  // With nothing to remove, on_removed would not be called, so `done` has to run here.
  if (stale == nullptr) {
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    pending->done();
    return;
  }
  // release() hands Pending on to on_removed; without it the object would be freed when this
  // function returns.
  webkit_website_data_manager_remove(manager, kAllTypes, stale, nullptr, on_removed,
                                     pending.release());
  // `stale` borrows its records from `records`, so only its links are freed here and the next line
  // drops the references.
  g_list_free(stale);
  g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

}  // namespace

void clear_stale_loopback_data(WebKitWebsiteDataManager* manager, std::function<void()> done) {
  auto* pending = new Pending{
      GObjectPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager))),
      std::move(done)};
  webkit_website_data_manager_fetch(manager, kAllTypes, nullptr, on_fetched, pending);
}

}  // namespace quillet
