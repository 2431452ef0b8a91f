/*
 * Holds two process-wide values, a non-owning pointer to the current document and the busy
 * counter.
 */
#include "framework/model/ProgramState.h"

namespace {
CProjektDokument* g_pCurrentProjectDocument = nullptr;
}  // namespace

std::atomic<int> g_nBusyCounter{0};

CProjektDokument* GetCurrentProjectDocument() { return g_pCurrentProjectDocument; }
void SetCurrentProjectDocument(CProjektDokument* pDocument) { g_pCurrentProjectDocument = pDocument; }
void ForgetCurrentProjectDocument(const CProjektDokument* pDocument) {
  // A document that goes away must not clear a newer current one.
  if (g_pCurrentProjectDocument == pDocument) g_pCurrentProjectDocument = nullptr;
}
