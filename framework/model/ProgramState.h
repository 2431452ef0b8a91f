#pragma once
// Two process-wide values of the document model that the views set and read:
// the current project document and the busy counter.
//
// The current project document is the one the project tree shows; the tree
// sets it when it fills itself, and a document that is destroyed clears it.
// The busy counter is raised around work that must not see an entry vanish
// (an entry asked to be deleted then waits, see CTreeEntry::CanDeleteNow).
// User-interface thread only, except the counter, which any thread may change.
#include <atomic>

class CProjektDokument;

CProjektDokument* GetCurrentProjectDocument();
void SetCurrentProjectDocument(CProjektDokument* pDocument);
// Clears the pointer when it names this document.
void ForgetCurrentProjectDocument(const CProjektDokument* pDocument);

extern std::atomic<int> g_nBusyCounter;

// Holds the busy counter raised for its lifetime.
class CBusyScope {
 public:
  CBusyScope() { ++g_nBusyCounter; }
  ~CBusyScope() { --g_nBusyCounter; }
  CBusyScope(const CBusyScope&) = delete;
  CBusyScope& operator=(const CBusyScope&) = delete;
};
