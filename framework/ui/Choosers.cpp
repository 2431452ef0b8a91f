#include "framework/ui/Choosers.h"

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace {

// GLib and GTK are reached through the toolkit's own copies, as elsewhere in
// this layer; only these few calls are needed.
struct GtkCalls {
  using TypeFromNameFn = std::size_t (*)(const char*);
  using IsAFn = int (*)(void*, std::size_t);
  using ForallFn = void (*)(void*, void (*)(void*, void*), void*);
  using ConnectFn = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
  using DisconnectFn = void (*)(void*, unsigned long);
  using IterationFn = int (*)(void*, int);
  using FindSourceFn = void* (*)(void*, void*);
  using SetReadyFn = void (*)(void*, long long);
  TypeFromNameFn typeFromName = nullptr;
  IsAFn isA = nullptr;
  ForallFn forall = nullptr;
  ConnectFn connect = nullptr;
  DisconnectFn disconnect = nullptr;
  IterationFn iteration = nullptr;
  FindSourceFn findSource = nullptr;
  SetReadyFn setReadyTime = nullptr;
  bool Complete() const {
    return typeFromName && isA && forall && connect && disconnect && iteration && findSource && setReadyTime;
  }
};

const GtkCalls& Calls() {
  static const GtkCalls calls = [] {
    GtkCalls c;
    c.typeFromName = reinterpret_cast<GtkCalls::TypeFromNameFn>(::dlsym(RTLD_DEFAULT, "g_type_from_name"));
    c.isA = reinterpret_cast<GtkCalls::IsAFn>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    c.forall = reinterpret_cast<GtkCalls::ForallFn>(::dlsym(RTLD_DEFAULT, "gtk_container_forall"));
    c.connect = reinterpret_cast<GtkCalls::ConnectFn>(::dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    c.disconnect = reinterpret_cast<GtkCalls::DisconnectFn>(::dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
    c.iteration = reinterpret_cast<GtkCalls::IterationFn>(::dlsym(RTLD_DEFAULT, "g_main_context_iteration"));
    c.findSource =
        reinterpret_cast<GtkCalls::FindSourceFn>(::dlsym(RTLD_DEFAULT, "g_main_context_find_source_by_user_data"));
    c.setReadyTime = reinterpret_cast<GtkCalls::SetReadyFn>(::dlsym(RTLD_DEFAULT, "g_source_set_ready_time"));
    return c;
  }();
  return calls;
}

struct Search {
  std::size_t chooserType = 0;
  std::size_t containerType = 0;
  void* found = nullptr;
};

void Visit(void* pWidget, void* pData) {
  auto& search = *static_cast<Search*>(pData);
  if (search.found || !pWidget) return;
  const GtkCalls& calls = Calls();
  if (calls.isA(pWidget, search.chooserType)) {
    search.found = pWidget;
    return;
  }
  if (calls.isA(pWidget, search.containerType)) calls.forall(pWidget, &Visit, pData);
}

}  // namespace

void* FindFileChooserWidget(void* pDialogWidget) {
  const GtkCalls& calls = Calls();
  if (!pDialogWidget || !calls.Complete()) return nullptr;
  Search search;
  // Types the toolkit has not registered yet have no widget either.
  search.chooserType = calls.typeFromName("GtkFileChooserWidget");
  search.containerType = calls.typeFromName("GtkContainer");
  if (!search.chooserType || !search.containerType) return nullptr;
  Visit(pDialogWidget, &search);
  return search.found;
}

void CChooserFolderWatch::OnFolderChanged(void*, void* pWatch) {
  static_cast<CChooserFolderWatch*>(pWatch)->m_bFolderCame = true;
}

void CChooserFolderWatch::Watch(void* pDialogWidget) {
  m_pChooser = FindFileChooserWidget(pDialogWidget);
  if (!m_pChooser) return;
  // The chooser says so when the answer to its folder query has come.
  m_nHandler = Calls().connect(m_pChooser, "current-folder-changed", reinterpret_cast<void (*)()>(&OnFolderChanged),
                               this, nullptr, 0);
}

void CChooserFolderWatch::Settle() {
  if (!m_nHandler) return;
  const GtkCalls& calls = Calls();
  // Only a chooser closed at once waits here, a few milliseconds as a rule;
  // the loop runs what falls due meanwhile, as the dialog's own loop would.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!m_bFolderCame && std::chrono::steady_clock::now() < end) {
    if (!calls.iteration(nullptr, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  calls.disconnect(m_pChooser, m_nHandler);
  m_nHandler = 0;
  // Something else may still hold the chooser (a closing key's event, the
  // listing of its folder): its own timers that are still armed (the
  // typed-name check, the wait for the listing) run now, while it is whole.
  // A source whose data is the chooser widget is one of them; made due, it
  // runs on the next pass and ends itself.
  for (int pass = 0; pass < 8; ++pass) {
    void* pSource = calls.findSource(nullptr, m_pChooser);
    if (!pSource) break;
    calls.setReadyTime(pSource, 0);
    calls.iteration(nullptr, 0);
  }
}

CChooserFolderWatch::~CChooserFolderWatch() {
  if (m_nHandler) Calls().disconnect(m_pChooser, m_nHandler);
}
