#include "app/DesktopNotes.h"

#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/ui/WxText.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10000;

std::string Utf8(const CString& text) { return std::string(ToWx(text).utf8_str()); }

}  // namespace

struct CDesktopNotes::State : std::enable_shared_from_this<CDesktopNotes::State> {
  std::function<void(int)> onClick;
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  bool connecting = false;
  struct Note {
    std::string summary, body;
    int key;
  };
  std::vector<Note> waiting;    // until the bus is reached
  std::map<guint32, int> keys;  // the service's id of each note shown

  ~State() {
    if (bus) {
      if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_object_unref(bus);
    }
    g_object_unref(cancel);
  }

  void Send(const Note& note);
};

namespace {

// Each asynchronous call holds the state until its reply, so that a reply
// after the owner went finds it still there (and cancelled).
using StateRef = std::shared_ptr<CDesktopNotes::State>;

void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
              gpointer data) {
  auto* state = static_cast<CDesktopNotes::State*>(data);
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    const auto it = state->keys.find(id);
    if (it == state->keys.end() || g_strcmp0(action, "default") != 0) return;
    const int key = it->second;
    if (state->onClick) state->onClick(key);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    state->keys.erase(id);
  }
}

struct CallData {
  StateRef state;
  int key;
};

void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallData> call(static_cast<CallData*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_clear_error(&error);  // no service: the note is lost, nothing else
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (!g_cancellable_is_cancelled(call->state->cancel)) call->state->keys[id] = call->key;
}

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
  CDesktopNotes::State& state = **ref;
  state.connecting = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!bus) {
    g_clear_error(&error);
    state.waiting.clear();  // no bus after all: the notes are lost, nothing else
    return;
  }
  if (g_cancellable_is_cancelled(state.cancel)) {
    g_object_unref(bus);
    return;
  }
  state.bus = bus;
  state.subscription = g_dbus_connection_signal_subscribe(bus, kService, kService, nullptr, kPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, &state, nullptr);
  std::vector<CDesktopNotes::State::Note> waiting;
  waiting.swap(state.waiting);
  for (const auto& note : waiting) state.Send(note);
}

}  // namespace

void CDesktopNotes::State::Send(const Note& note) {
  if (!bus) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The default action is the click on the notification itself.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Kelvaro");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  GVariant* params = g_variant_new("(susssasa{sv}i)", "Kelvaro", 0u, "dialog-warning", note.summary.c_str(),
                                   note.body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel, OnNotified,
                         new CallData{shared_from_this(), note.key});
}

CDesktopNotes::CDesktopNotes(std::function<void(int key)> onClick) : m_state(std::make_shared<State>()) {
  m_state->onClick = std::move(onClick);
}

CDesktopNotes::~CDesktopNotes() {
  // Replies still under way find the state cancelled and without its owner's
  // click handler; the last of them frees it.
  m_state->onClick = nullptr;
  g_cancellable_cancel(m_state->cancel);
  if (m_state->bus && m_state->subscription) {
    g_dbus_connection_signal_unsubscribe(m_state->bus, m_state->subscription);
    m_state->subscription = 0;
  }
}

bool CDesktopNotes::HasSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Where systemd's user bus lives; without either, GIO would try to start
  // a bus of its own, which the program must not leave behind.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  const std::string socket = std::string(runtime) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS) != FALSE;
}

void CDesktopNotes::Show(const CString& summary, const CString& body, int key) {
  State& state = *m_state;
  // A bus that went away (the desktop's session ended or restarted) is
  // reached afresh.
  if (state.bus && g_dbus_connection_is_closed(state.bus)) {
    if (state.subscription) g_dbus_connection_signal_unsubscribe(state.bus, state.subscription);
    state.subscription = 0;
    g_object_unref(state.bus);
    state.bus = nullptr;
    state.keys.clear();
  }
  State::Note note{Utf8(summary), Utf8(body), key};
  if (state.bus) {
    state.Send(note);
    return;
  }
  if (!HasSessionBus()) return;
  state.waiting.push_back(std::move(note));
  if (state.connecting) return;
  // A connection of its own, not the process's shared one: it follows the
  // bus named now, and closing it touches no other part of the program.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) {
    state.waiting.clear();
    return;
  }
  state.connecting = true;
  g_dbus_connection_new_for_address(address,
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, state.cancel, OnBus, new StateRef(m_state));
  g_free(address);
}
