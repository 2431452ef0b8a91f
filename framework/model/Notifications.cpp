#include "framework/model/Notifications.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/util/StringHelpers.h"

IMPLEMENT_DYNAMIC(CTreeEntryNotify, CObject)
IMPLEMENT_DYNAMIC(CDocumentNotify, CObject)

namespace {

using Registry = std::map<std::wstring, std::unique_ptr<CTreeEntryNotify>>;

// Never destroyed: views of static lifetime may unregister during exit,
// after function-local statics would already be gone.
Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::wstring KeyOf(const void* pOwner) { return GetObjectKey(pOwner).GetStdString(); }

}  // namespace

void RegisterEntryRemovedNotify(TreeEntryNotifyFunction fn, void* pOwner) {
  GetRegistry()[KeyOf(pOwner)] = std::make_unique<CTreeEntryNotify>(std::move(fn), pOwner);
}

void UnregisterEntryRemovedNotify(void* pOwner) { GetRegistry().erase(KeyOf(pOwner)); }

void NotifyEntryRemoved(CTreeEntry* pEntry) {
  Registry& registry = GetRegistry();
  // A function may change the registry while it runs: walk a copy of the
  // keys, and before each call check that the notification registered under
  // the key is still the same object (a replaced one counts as new and is
  // not called in this round).
  std::vector<std::pair<std::wstring, const CTreeEntryNotify*>> snapshot;
  snapshot.reserve(registry.size());
  for (const auto& [key, pNotify] : registry) snapshot.emplace_back(key, pNotify.get());
  for (const auto& [key, pNotify] : snapshot) {
    auto it = registry.find(key);
    if (it == registry.end() || it->second.get() != pNotify) continue;
    TreeEntryNotifyFunction fn = it->second->GetFunction();
    if (fn) fn(pEntry, nullptr);
  }
}

int GetEntryRemovedNotifyCount() { return static_cast<int>(GetRegistry().size()); }
