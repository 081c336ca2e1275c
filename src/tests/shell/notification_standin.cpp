/*
 * Serves org.freedesktop.Notifications from a GLib main loop on a thread of its own. The
 * constructor starts serve() and blocks until on_name_acquired() sets ready_. From then on method
 * calls arrive on the serving thread through on_method_call, and Notify goes on to on_notify,
 * which appends to notices_. Tests read that list with notices() and answer with click(). mutex_
 * guards ready_ and notices_, while the GLib pointers are set before the name is acquired. The
 * destructor quits the loop and joins the thread.
 */
#include "notification_standin.h"

#include <chrono>
#include <stdexcept>

namespace quillet::shell_test {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks the arguments of an incoming call against these signatures before it calls the
// handler, so on_notify can unpack a fixed tuple.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  // This is the `this` that serve() gave when it registered the object.
  auto* self = static_cast<NotificationStandin*>(data);
  std::string name = method;
  if (name == "Notify") return self->on_notify(parameters, invocation);
  if (name == "GetCapabilities") {
    // The "^as" format reads a null-terminated array, hence the closing nullptr.
    const gchar* caps[] = {"actions", "body", nullptr};
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  }
  if (name == "GetServerInformation")
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "standin", "quillet-tests", "1", "1.2"));
  // CloseNotification ends here with an empty reply; the notice stays in notices_ and no
  // NotificationClosed signal is sent.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

NotificationStandin::NotificationStandin(const std::string& bus_address) {
  thread_ = std::thread(&NotificationStandin::serve, this, bus_address);
  std::unique_lock lock(mutex_);
  // The predicate covers a name acquired before the wait begins as well as spurious wakeups. If
  // the connection fails, ready_ stays false and the wait lasts its full 20 seconds.
  if (!owned_.wait_for(lock, std::chrono::seconds(20), [&] { return ready_; }))
    throw std::runtime_error("the notification stand-in did not get its bus name");
}

NotificationStandin::~NotificationStandin() {
  // The request goes through context_ so that it wakes the loop in serve(). Returning 0 makes the
  // callback run once.
  g_main_context_invoke(
      context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return 0; },
      loop_);
  // The handlers use `this`, so the thread has to end before the members are destroyed.
  thread_.join();
}

void NotificationStandin::serve(std::string bus_address) {
  context_ = g_main_context_new();
  // GDBus delivers calls and name callbacks to the context that is the thread's default at
  // registration. Without this push they would go to the global context, which this thread does
  // not run.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  // The message bus flag makes GDBus say Hello to the bus, which a connection must do before it
  // can own a name.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_ = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr,
                                                       nullptr, nullptr);
  if (connection_ != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object already there.
    g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_bus_own_name_on_connection(
        connection_, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<NotificationStandin*>(self)->on_name_acquired();
        },
        nullptr, this, nullptr);
    // Blocks until the destructor quits the loop.
    g_main_loop_run(loop_);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void NotificationStandin::on_name_acquired() {
  std::lock_guard lock(mutex_);
  ready_ = true;
  owned_.notify_all();
}

void NotificationStandin::on_notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // "&s" borrows strings from `parameters`, while the iterator and the hints are owned here and
  // released below. Notice copies the strings it keeps.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                &actions, &hints, &timeout);
  Notice notice{summary, body, {}, 0};
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) notice.actions.emplace_back(action);
  g_variant_iter_free(actions);
  g_variant_unref(hints);
  {
    std::lock_guard lock(mutex_);
    // Nothing is ever removed from the list, so size plus one is unique: the first notice gets 1,
    // the second 2. A replaced id is not looked at; each call adds an entry.
    notice.id = static_cast<unsigned>(notices_.size() + 1);
    notices_.push_back(notice);
  }
  // The reply follows the recording, so a sender that has its id can already be found in
  // notices().
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
}

std::vector<NotificationStandin::Notice> NotificationStandin::notices() {
  // The copy is made under the lock, so the caller can walk it while further calls arrive.
  std::lock_guard lock(mutex_);
  return notices_;
}

void NotificationStandin::click(unsigned id) {
  // The null destination broadcasts the signal. `id` is not compared with the recorded notices.
  g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
  // Emitting only queues the message; the flush sends it before click() returns.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace quillet::shell_test
