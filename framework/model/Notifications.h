#pragma once
// Notification objects and the registry of removed entries. A notification
// wraps a function object with the pointer of the object that registered
// it. Entry removals go through one process-wide registry keyed by the
// registering object (its address, GetObjectKey), so every object has at
// most one notification there; document changes go through each tree
// document's observer list. User-interface thread only; nothing is locked.
#include <functional>

#include "platform/mfc/Object.h"

class CTreeDocument;
class CTreeEntry;

using TreeEntryNotifyFunction = std::function<void(CTreeEntry* pEntry, CObject* pObject)>;
using DocumentNotifyFunction = std::function<void(CTreeDocument* pDocument)>;

class CTreeEntryNotify : public CObject {
  DECLARE_DYNAMIC(CTreeEntryNotify)

 public:
  CTreeEntryNotify(TreeEntryNotifyFunction fn, void* pUserData) : m_fn(std::move(fn)), m_pUserData(pUserData) {}
  virtual TreeEntryNotifyFunction GetFunction() const { return m_fn; }
  virtual void SetFunction(TreeEntryNotifyFunction fn) { m_fn = std::move(fn); }
  virtual void* GetUserData() const { return m_pUserData; }
  virtual void SetUserData(void* pUserData) { m_pUserData = pUserData; }

 private:
  TreeEntryNotifyFunction m_fn;
  void* m_pUserData;
};

class CDocumentNotify : public CObject {
  DECLARE_DYNAMIC(CDocumentNotify)

 public:
  CDocumentNotify(DocumentNotifyFunction fn, void* pUserData) : m_fn(std::move(fn)), m_pUserData(pUserData) {}
  virtual DocumentNotifyFunction GetFunction() const { return m_fn; }
  virtual void SetFunction(DocumentNotifyFunction fn) { m_fn = std::move(fn); }
  virtual void* GetUserData() const { return m_pUserData; }
  virtual void SetUserData(void* pUserData) { m_pUserData = pUserData; }

 private:
  DocumentNotifyFunction m_fn;
  void* m_pUserData;
};

// Stores the function under the owner's key, replacing what was stored there.
void RegisterEntryRemovedNotify(TreeEntryNotifyFunction fn, void* pOwner);
// Deletes the owner's notification; nothing when it has none.
void UnregisterEntryRemovedNotify(void* pOwner);
// Calls every stored function with the entry and a null object. A function
// may register or unregister (itself or others) while this runs: one that
// was unregistered meanwhile is not called.
void NotifyEntryRemoved(CTreeEntry* pEntry);
// Number of stored notifications.
int GetEntryRemovedNotifyCount();
