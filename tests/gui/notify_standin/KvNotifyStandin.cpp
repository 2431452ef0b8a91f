// Stands in for the desktop's notification service on a private session bus
// for the tray tests: it takes the service's name, answers its calls, and
// writes one line per notification to standard output:
//   NOTIFY<TAB>app name<TAB>icon<TAB>summary<TAB>body<TAB>timeout
// "READY" is written once the name is owned. SIGUSR1 stands for a click on
// the newest notification that offered the default action: the service's
// ActionInvoked signal goes out for it and "INVOKED<TAB>id" is written;
// without such a notification, "NOACTION".
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

namespace {

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

guint32 g_next = 1;
guint32 g_last = 0;  // the newest notification with the default action
GDBusConnection* g_bus = nullptr;

gboolean OnClick(gpointer) {
  if (g_last == 0) {
    std::printf("NOACTION\n");
  } else {
    g_dbus_connection_emit_signal(g_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", g_last, "default"), nullptr);
    g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
    std::printf("INVOKED\t%u\n", g_last);
  }
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    GVariantIter iter;
    g_variant_iter_init(&iter, actions);
    const gchar* action = nullptr;
    // Actions come in pairs: the key, then its label.
    for (int i = 0; g_variant_iter_next(&iter, "&s", &action); ++i)
      if (i % 2 == 0 && g_strcmp0(action, "default") == 0) g_last = g_next;
    std::printf("NOTIFY\t%s\t%s\t%s\t%s\t%d\n", app, icon, summary, body, timeout);
    std::fflush(stdout);
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next++));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "standin", "kelvaro", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVTable = {OnCall, nullptr, nullptr, {nullptr}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "?");
    return 2;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!info) return 3;
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVTable, nullptr,
                                         nullptr, &error))
    return 4;
  g_bus = bus;
  g_unix_signal_add(SIGUSR1, OnClick, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("READY\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
